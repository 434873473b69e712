/*
 * Feeds the whole input to Inflate as raw data and stops once more than 4 MiB (4 << 20 bytes) has
 * come out.
 */
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zip::TDecodeBuffers buffers;
    zip::TMemorySource src(data, size);
    zipfuzz::CappedSink sink(4 << 20);
    try {
        zip::Inflate(src, sink, buffers);
    } catch (const zipfuzz::Enough&) {
    }
    return 0;
}
