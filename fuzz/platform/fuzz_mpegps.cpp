// The pack and packet headers of MPEG program streams, whole and as a head and a tail apart.
#include <cstddef>
#include <cstdint>

#include "platform/media/mpegps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    media::ScanPackets(data, size);
    media::ProgramStreamSpan(data, size, data, size);
    media::ProgramStreamSpan(data, size / 2, data + size / 2, size - size / 2);
    return 0;
}
