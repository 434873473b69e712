// Wave headers, CD-track files and the chunks of MIDI files.
#include <cstddef>
#include <cstdint>

#include "platform/media/riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtl::TMemoryStream in;
    // No rewind follows the write, and all three readers share one stream; each has its own catch
    // so one refusal does not skip the rest.
    if (size) in.WriteBuffer(data, int64_t(size));
    try {
        media::ReadWaveInfo(in);
    } catch (const rtl::Exception&) {
    }
    try {
        media::ReadRiffChunk(in, "CDDA", "fmt ");
    } catch (const rtl::Exception&) {
    }
    try {
        media::CheckMidiChunks(in);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
