// Windows Write documents to RTF, as the Write converter reads them; whatever the text holds,
// the RTF made of it must read back as the document viewer reads it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/richedit/rtfreader.h"
#include "viewers/document/converters/write_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> d(data, data + size);
    if (!writeconv::IsWrite(d)) return 0;
    richedit::TRtfDocument doc = richedit::ReadRtf(writeconv::ToRtf(d));
    (void)doc.PlainText();
    return 0;
}
