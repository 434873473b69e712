// Files for the media tests: RIFF chunks and AVI files built by hand, and wave and MIDI
// files written by Python (its wave module, a writer independent of ours).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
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

// An uncompressed AVI of 24-bit frames of the given size at the given rate, with its index,
// each pixel of each frame painted by paint(frame, x, y) as 0xRRGGBB: the plainest video
// file a player opens.
inline std::string PaintedAvi(int width, int height, int fps, int frames,
                              const std::function<uint32_t(int frame, int x, int y)>& paint) {
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u, size = stride * uint32_t(height);
    std::string avih = Le32(1000000 / uint32_t(fps)) + Le32(size * uint32_t(fps)) + Le32(0) + Le32(0x10) + Le32(uint32_t(frames)) +
                       Le32(0) + Le32(1) + Le32(size) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + std::string(16, '\0');
    std::string strh = std::string("vids") + "DIB " + Le32(0) + Le16(0) + Le16(0) + Le32(0) + Le32(1) + Le32(uint32_t(fps)) +
                       Le32(0) + Le32(uint32_t(frames)) + Le32(size) + Le32(0xFFFFFFFF) + Le32(0) + Le16(0) + Le16(0) +
                       Le16(uint16_t(width)) + Le16(uint16_t(height));
    std::string strf = Le32(40) + Le32(uint32_t(width)) + Le32(uint32_t(height)) + Le16(1) + Le16(24) + Le32(0) + Le32(size) +
                       std::string(16, '\0');
    std::string hdrl = "hdrl" + RiffChunk("avih", avih) + RiffChunk("LIST", "strl" + RiffChunk("strh", strh) + RiffChunk("strf", strf));
    std::string movi = "movi", idx;
    for (int n = 0; n < frames; ++n) {
        std::string frame;
        // bottom row first, as in a DIB
        for (int y = height - 1; y >= 0; --y) {
            std::string row;
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = paint(n, x, y);
                row += {char(colour & 0xFF), char(colour >> 8 & 0xFF), char(colour >> 16 & 0xFF)};
            }
            row.resize(stride, '\0');
            frame += row;
        }
        idx += std::string("00db") + Le32(0x10) + Le32(uint32_t(movi.size())) + Le32(size);
        movi += RiffChunk("00db", frame);
    }
    return RiffForm("AVI ", RiffChunk("LIST", hdrl) + RiffChunk("LIST", movi) + RiffChunk("idx1", idx));
}

// The same at 10 frames a second, each frame filled with its colour.
inline std::string ColourAvi(int width, int height, const std::vector<uint32_t>& colours) {
    return PaintedAvi(width, height, 10, int(colours.size()), [&](int n, int, int) { return colours[size_t(n)]; });
}

// Frames that carry their number, for a lossy codec to keep: 160 x 120 pixels, black, with
// seven bars 16 pixels apart (from x = 16) that are white where the frame number's Gray code
// has a one bit (bit k at bar k), so that one bar changes from a frame to the next.
inline constexpr int kNumberedWidth = 160, kNumberedHeight = 120;
inline std::string NumberedAvi(int fps, int frames) {
    return PaintedAvi(kNumberedWidth, kNumberedHeight, fps, frames, [](int n, int x, int) -> uint32_t {
        const int bar = (x - 16) / 16, inside = (x - 16) % 16;
        const int gray = n ^ (n >> 1);
        return x >= 16 && bar < 7 && inside >= 2 && inside < 14 && (gray >> bar & 1) ? 0xEBEBEB : 0x101010;
    });
}

// The number a picture of NumberedAvi shows, read from its bars' middles on row y with
// brightness(x, y) (0 to 255); -1 when a bar is neither dark nor light.
inline int ReadFrameNumber(const std::function<int(int x, int y)>& brightness, int y = kNumberedHeight / 2) {
    int gray = 0;
    for (int bar = 0; bar < 7; ++bar) {
        const int v = brightness(16 + bar * 16 + 8, y);
        if (v > 96 && v < 160) return -1;
        if (v >= 160) gray |= 1 << bar;
    }
    int n = 0;
    for (; gray; gray >>= 1) n ^= gray;
    return n;
}

// An MPEG-1 program stream of NumberedAvi's frames at 25 a second, encoded and multiplexed by
// GStreamer (mpeg2enc, mpegpsmux), by way of the AVI file; the result of gst-launch.
inline ProcessResult WriteGstProgramStream(const std::string& avi, const std::string& mpg, int frames) {
    std::ofstream(avi, std::ios::binary) << NumberedAvi(25, frames);
    return run("gst-launch-1.0 -q filesrc location=" + q(avi) +
               " ! avidemux ! videoconvert ! video/x-raw,format=I420 ! mpeg2enc format=0 ! mpegvideoparse ! mpegpsmux"
               " ! filesink location=" + q(mpg));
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
