#include "fuzz_decoder.h"

// First byte: the factor (1 to 4); next two: the stated size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int factor = data[0] % 4 + 1;
    uint64_t usize = (uint64_t(data[1]) << 8 | data[2]) * 16;
    zip::TDecodeBuffers buffers;
    zip::TMemorySource src(data + 3, size - 3);
    zipfuzz::CappedSink sink(4 << 20);
    try {
        zip::Unreduce(src, sink, buffers, factor, usize);
    } catch (const zipfuzz::Enough&) {
    }
    return 0;
}
