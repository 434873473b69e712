// Reads, searches and maintains an NDX index made of the input.
#include "fuzz/xbase/index_fuzz.h"
#include "xbase/ndx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    indexfuzz::run<xbase::XBobjNDXFile>(data, size, ".NDX");
    return 0;
}
