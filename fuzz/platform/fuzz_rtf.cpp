// Rich text into the rich-edit control's document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/richedit/rtfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        richedit::TRtfDocument doc = richedit::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)doc.PlainText();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
