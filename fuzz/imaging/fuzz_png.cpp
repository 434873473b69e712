// The PNG reader over arbitrary bytes; what it accepts is written back and read again.
#include "fuzz/imaging/fuzz_codec.h"
#include "imaging/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzPicture<imaging::TPngGraphic>(data, size);
}
