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

inline std::string Le16(uint16_t v) { return Le32(v).substr(0, 2); }

// An uncompressed AVI of `frames` 24-bit frames of the given size (grey), at 10 frames a second,
// with its index: the plainest video file a player opens.
inline std::string RawAvi(int width, int height, int frames) {
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u, size = stride * uint32_t(height);
    std::string avih = Le32(100000) + Le32(size * 10) + Le32(0) + Le32(0x10) + Le32(uint32_t(frames)) + Le32(0) + Le32(1) +
                       Le32(size) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + std::string(16, '\0');
    std::string strh = std::string("vids") + "DIB " + Le32(0) + Le16(0) + Le16(0) + Le32(0) + Le32(1) + Le32(10) + Le32(0) +
                       Le32(uint32_t(frames)) + Le32(size) + Le32(0xFFFFFFFF) + Le32(0) + Le16(0) + Le16(0) +
                       Le16(uint16_t(width)) + Le16(uint16_t(height));
    std::string strf = Le32(40) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + Le16(1) + Le16(24) + Le32(0) + Le32(size) +
                       std::string(16, '\0');
    std::string hdrl = "hdrl" + RiffChunk("avih", avih) + RiffChunk("LIST", "strl" + RiffChunk("strh", strh) + RiffChunk("strf", strf));
    std::string movi = "movi", idx;
    for (int i = 0; i < frames; ++i) {
        idx += std::string("00db") + Le32(0x10) + Le32(uint32_t(movi.size())) + Le32(size);
        movi += RiffChunk("00db", std::string(size, char(0x80)));
    }
    return RiffForm("AVI ", RiffChunk("LIST", hdrl) + RiffChunk("LIST", movi) + RiffChunk("idx1", idx));
}

}  // namespace qztest
