// Reads, searches and maintains an MDX index made of the input.
#include "fuzz/xbase/index_fuzz.h"
#include "xbase/mdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    indexfuzz::run<xbase::XBobjMDXFile>(data, size, ".MDX");
    return 0;
}
