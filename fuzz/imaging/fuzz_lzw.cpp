// The LZW decoder alone: the first three bytes choose width, height and interlacing, the
// rest is a minimum code size and data sub-blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int width = 1 + data[0], height = 1 + (data[1] & 0x7F);
    bool interlaced = data[1] & 0x80;
    uint8_t fill = data[2];
    std::vector<uint8_t> out(size_t(width * height));
    rtl::TBytesStream s(data + 3, int64_t(size - 3));
    try {
        imaging::GIFDecompress(s, out.data(), width, height, interlaced, fill,
                               [](rtl::TObject*, int, const std::string&) {});
    } catch (const rtl::Exception&) {
    }
    // whatever was decoded encodes and decodes to itself with both encoders
    for (int encoding : {0, 1}) {
        rtl::TMemoryStream enc;
        imaging::GIFCompress(enc, 8, 256, out.data(), interlaced, height, width, encoding);
        enc.SetPosition(0);
        std::vector<uint8_t> back(out.size());
        imaging::GIFDecompress(enc, back.data(), width, height, interlaced, 0);
        if (back != out) __builtin_trap();
    }
    return 0;
}
