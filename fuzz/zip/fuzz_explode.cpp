#include "fuzz_decoder.h"

// First byte: the entry flags (bits 1 and 2); next two: the stated size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint16_t flags = data[0] & 6;
    uint64_t usize = uint64_t(data[1]) << 8 | data[2];
    usize *= 16;
    zip::TDecodeBuffers buffers;
    zip::TMemorySource src(data + 3, size - 3);
    zipfuzz::CappedSink sink(4 << 20);
    try {
        zip::Explode(src, sink, buffers, flags, size - 3 + (data[0] & 1 ? 300000 : 0), usize);
    } catch (const zipfuzz::Enough&) {
    }
    return 0;
}
