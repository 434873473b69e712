// A text converter for Windows Write (.WRI) documents: the text with its character formats
// (bold, italic, underline, size) and paragraph alignment, handed back as RTF in chunks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/textconv/converter_abi.h"
#include "viewers/document/converters/write_reader.h"

namespace {

constexpr size_t kMaxFile = size_t(64) << 20;

std::string HandleText(win::HGLOBAL h) {
    const char* p = static_cast<const char*>(win::GlobalLock(h));
    size_t n = win::GlobalSize(h);
    std::string s = p ? std::string(p, strnlen(p, n)) : std::string();
    win::GlobalUnlock(h);
    return s;
}

bool ReadFile(const std::string& name, std::vector<uint8_t>& data) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return data.size() <= kMaxFile;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t InitConverter32(void*, const char*) { return 1; }

extern "C" __attribute__((visibility("default"))) int32_t IsFormatCorrect32(win::HGLOBAL file, win::HGLOBAL) {
    std::vector<uint8_t> d;
    return ReadFile(HandleText(file), d) && writeconv::IsWrite(d) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int32_t ForeignToRtf32(win::HGLOBAL file, void*, win::HGLOBAL buffer,
                                                                         win::HGLOBAL, win::HGLOBAL, PFN_RTF out) {
    std::vector<uint8_t> d;
    if (!ReadFile(HandleText(file), d) || !writeconv::IsWrite(d)) return -2;
    std::string rtf = writeconv::ToRtf(d);
    size_t room = win::GlobalSize(buffer);
    if (room == 0) return -1;
    for (size_t pos = 0; pos < rtf.size(); pos += room) {
        size_t n = std::min(room, rtf.size() - pos);
        char* p = static_cast<char*>(win::GlobalLock(buffer));
        std::memcpy(p, rtf.data() + pos, n);
        win::GlobalUnlock(buffer);
        if (out(int32_t(n), int32_t((pos + n) * 100 / rtf.size())) != 0) return -8;
    }
    return 0;
}
