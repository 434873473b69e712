// CSV that LibreOffice wrote for a workbook, into the RTF tables the document viewer reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/richedit/rtfreader.h"
#include "viewers/document/converters/office_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string rtf = officeconv::SheetsToRtf({{text.substr(0, 16), officeconv::ParseCsv(text)}});
    // Whatever the cells hold, the RTF we build must read back.
    richedit::TRtfDocument doc = richedit::ReadRtf(rtf);
    (void)doc.PlainText();
    return 0;
}
