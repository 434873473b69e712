// RIFF files for the media tests: chunks built by hand, and wave files written by Python's
// wave module, a writer independent of ours.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/endian.h"
#include "test_support/process.h"

namespace qztest {

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    rtl::StoreLE32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

inline std::string RiffChunk(const std::string& id, const std::string& data) {
    return id + Le32(uint32_t(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}

inline std::string RiffForm(const std::string& form, const std::string& body) {
    return "RIFF" + Le32(uint32_t(4 + body.size())) + form + body;
}

// Silence of the given shape; the result of the Python run (code 0 when written).
inline ProcessResult WritePythonWave(const std::string& file, int rate, int channels, int width, int frames) {
    std::string py = "import wave; w = wave.open(\"" + file + "\", \"wb\"); w.setnchannels(" + std::to_string(channels) +
                     "); w.setsampwidth(" + std::to_string(width) + "); w.setframerate(" + std::to_string(rate) +
                     "); w.writeframes(bytes(" + std::to_string(frames * channels * width) + ")); w.close()";
    return run("/usr/bin/python3 -c " + q(py));
}

}  // namespace qztest
