// Windows Write documents to RTF, as the Write converter reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "viewers/document/converters/write_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> d(data, data + size);
    if (writeconv::IsWrite(d)) (void)writeconv::ToRtf(d);
    return 0;
}
