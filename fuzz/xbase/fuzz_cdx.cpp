// Reads, searches and maintains an CDX index made of the input.
#include "fuzz/xbase/index_fuzz.h"
#include "xbase/cdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    indexfuzz::run<xbase::XBobjCDXFile>(data, size, ".CDX");
    return 0;
}
