// The TIFF reader over arbitrary bytes; what it accepts is written back and read again.
#include "fuzz/imaging/fuzz_codec.h"
#include "imaging/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzPicture<imaging::TTiffGraphic>(data, size);
}
