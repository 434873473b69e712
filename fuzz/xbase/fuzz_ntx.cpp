// Reads, searches and maintains an NTX index made of the input.
#include "fuzz/xbase/index_fuzz.h"
#include "xbase/ntx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    indexfuzz::run<xbase::XBobjNTXFile>(data, size, ".NTX");
    return 0;
}
