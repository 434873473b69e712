// Rich text into the rich-edit control's document, then laid out, scrolled and painted in a
// narrow control.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_paint.h"
#include "platform/richedit/richedit.h"
#include "platform/richedit/rtfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        // The parser alone first, then the same bytes through the control's own load.
        richedit::TRtfDocument doc = richedit::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)doc.PlainText();
        rtl::TMemoryStream stream;
        stream.WriteBuffer(data, int64_t(size));
        // Rewound so LoadFromStream reads from the first byte.
        stream.SetPosition(0);
        richedit::TRichEditPack edit(nullptr);
        edit.ScrollBars = richedit::TScrollStyle::ssBoth;
        edit.SetBounds(0, 0, 60, 40);
        edit.LoadFromStream(stream);
        fuzzpaint::Paint(edit);
        // Ctrl+Shift+End selects to the end of the document and the second paint draws that
        // selection; Page Up then scrolls back.
        edit.KeyDown(richedit::kVkEnd, richedit::kShiftCtrl);
        fuzzpaint::Paint(edit);
        edit.KeyDown(richedit::kVkPrior, 0);
        (void)edit.DescribeState();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
