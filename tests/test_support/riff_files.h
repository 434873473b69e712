// Files for the media tests: RIFF chunks and AVI files built by hand, and wave and MIDI
// files written by Python (its wave module, a writer independent of ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/bytes.h"
#include "test_support/process.h"

namespace qztest {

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

// An uncompressed AVI of 24-bit frames of the given size at 10 frames a second, with its
// index, each frame filled with its colour (0xRRGGBB): the plainest video file a player opens.
inline std::string ColourAvi(int width, int height, const std::vector<uint32_t>& colours) {
    const uint32_t frames = uint32_t(colours.size());
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u, size = stride * uint32_t(height);
    std::string avih = Le32(100000) + Le32(size * 10) + Le32(0) + Le32(0x10) + Le32(frames) + Le32(0) + Le32(1) +
                       Le32(size) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + std::string(16, '\0');
    std::string strh = std::string("vids") + "DIB " + Le32(0) + Le16(0) + Le16(0) + Le32(0) + Le32(1) + Le32(10) + Le32(0) +
                       Le32(frames) + Le32(size) + Le32(0xFFFFFFFF) + Le32(0) + Le16(0) + Le16(0) +
                       Le16(uint16_t(width)) + Le16(uint16_t(height));
    std::string strf = Le32(40) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + Le16(1) + Le16(24) + Le32(0) + Le32(size) +
                       std::string(16, '\0');
    std::string hdrl = "hdrl" + RiffChunk("avih", avih) + RiffChunk("LIST", "strl" + RiffChunk("strh", strh) + RiffChunk("strf", strf));
    std::string movi = "movi", idx;
    for (uint32_t colour : colours) {
        std::string row;
        for (int x = 0; x < width; ++x) row += {char(colour & 0xFF), char(colour >> 8 & 0xFF), char(colour >> 16 & 0xFF)};
        row.resize(stride, '\0');
        std::string frame;
        for (int y = 0; y < height; ++y) frame += row;
        idx += std::string("00db") + Le32(0x10) + Le32(uint32_t(movi.size())) + Le32(size);
        movi += RiffChunk("00db", frame);
    }
    return RiffForm("AVI ", RiffChunk("LIST", hdrl) + RiffChunk("LIST", movi) + RiffChunk("idx1", idx));
}

// A video of half a second each of red, green and blue, in that order.
inline constexpr uint32_t kVideoRed = 0xE01010, kVideoGreen = 0x10E010, kVideoBlue = 0x1010E0;
inline std::string RedGreenBlueAvi(int width, int height) {
    std::vector<uint32_t> colours(5, kVideoRed);
    colours.insert(colours.end(), 5, kVideoGreen);
    colours.insert(colours.end(), 5, kVideoBlue);
    return ColourAvi(width, height, colours);
}

// The same with every frame grey.
inline std::string RawAvi(int width, int height, int frames) {
    return ColourAvi(width, height, std::vector<uint32_t>(size_t(frames), 0x808080));
}

// A Standard MIDI File written by Python: one track of `notes` quarter notes (middle C
// upwards) at 120 beats a minute, so half a second each; the result of the run.
inline ProcessResult WritePythonMidi(const std::string& file, int notes) {
    std::string py =
        "import struct\n"
        "ev = bytes([0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xC0, 0])\n"  // 500,000 us a beat; piano
        "for i in range(" + std::to_string(notes) + "):\n"
        // note on at once, note off 480 ticks (one beat) later, as a two-byte length
        "    ev += bytes([0, 0x90, 60 + i % 24, 100, 0x83, 0x60, 0x80, 60 + i % 24, 0])\n"
        "ev += bytes([0, 0xFF, 0x2F, 0])\n"
        "data = b\"MThd\" + struct.pack(\">IHHH\", 6, 0, 1, 480) + b\"MTrk\" + struct.pack(\">I\", len(ev)) + ev\n"
        "open(\"" + file + "\", \"wb\").write(data)\n";
    return run("/usr/bin/python3 -c " + q(py));
}

}  // namespace qztest
