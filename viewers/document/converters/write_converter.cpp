// A text converter for Windows Write (.WRI) documents: the text with its character formats
// (bold, italic, underline, size) and paragraph alignment, handed back as RTF in chunks.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/textconv/converter_support.h"
#include "viewers/document/converters/write_reader.h"

namespace {

constexpr size_t kMaxFile = size_t(64) << 20;

bool ReadFile(const std::string& name, std::vector<uint8_t>& data) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return data.size() <= kMaxFile;
}

// Needs nothing but itself.
const textconv::TConverterEntry kEntry{"QZWrite", "Windows Write", "wri", nullptr};

}  // namespace

QZ_CONVERTER_REGISTRATION(kEntry)

QZ_CONVERTER_EXPORT int32_t InitConverter32(void*, const char*) { return 1; }

QZ_CONVERTER_EXPORT int32_t IsFormatCorrect32(win::HGLOBAL file, win::HGLOBAL) {
    try {
        std::vector<uint8_t> d;
        return ReadFile(textconv::GlobalText(file), d) && writeconv::IsWrite(d) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QZ_CONVERTER_EXPORT int32_t ForeignToRtf32(win::HGLOBAL file, void*, win::HGLOBAL buffer, win::HGLOBAL, win::HGLOBAL,
                                           PFN_RTF out) {
    try {
        std::vector<uint8_t> d;
        if (!ReadFile(textconv::GlobalText(file), d) || !writeconv::IsWrite(d)) return -2;
        return textconv::SendRtf(writeconv::ToRtf(d), buffer, out);
    } catch (...) {
        return -1;  // no exception crosses into the bridge
    }
}
