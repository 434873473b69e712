// Helpers of the codec tests: pixels of our images and of the independent tools' readings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/dibgraphic.h"
#include "imaging_testutil.h"
#include "platform/rtl/temp_dir.h"

namespace imaging_test {

using Bytes = std::vector<uint8_t>;

// Red, green, blue of every pixel from the top left.
inline Bytes RgbOf(imaging::TDibGraphic& g) {
    Bytes out;
    out.reserve(size_t(g.GetWidth()) * size_t(g.GetHeight()) * 3);
    for (int y = 0; y < g.GetHeight(); ++y)
        for (int x = 0; x < g.GetWidth(); ++x) {
            uint32_t c = g.GetPixel(x, y);
            out.push_back(uint8_t(c >> 16));
            out.push_back(uint8_t(c >> 8));
            out.push_back(uint8_t(c));
        }
    return out;
}

// A tool's PNM output (any kind, any depth) as 8-bit RGB.
inline Rgb ToolRgb(const std::string& cmd) {
    return ParsePnm(RunTool("(" + cmd + ") 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm 2>/dev/null"));
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline testing::AssertionResult SameRgb(const Bytes& a, const Bytes& b, int tolerance = 0) {
    if (a.size() != b.size()) return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return testing::AssertionFailure() << "byte " << i << " (pixel " << i / 3 << "): " << int(a[i]) << " vs "
                                               << int(b[i]);
    return testing::AssertionSuccess();
}

// Our decoding of an image equals the tool's reading.
inline testing::AssertionResult SameAsTool(imaging::TDibGraphic& g, const std::string& cmd, int tolerance = 0) {
    Rgb ref = ToolRgb(cmd);
    if (ref.pixels.empty()) return testing::AssertionFailure() << "the tool read nothing: " << cmd;
    if (ref.width != g.GetWidth() || ref.height != g.GetHeight())
        return testing::AssertionFailure() << "size " << g.GetWidth() << "x" << g.GetHeight() << ", tool "
                                           << ref.width << "x" << ref.height;
    return SameRgb(RgbOf(g), ref.pixels, tolerance);
}

// The call raises an rtl::Exception with exactly this message.
inline void ExpectMessage(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, message);
    }
}

#define REQUIRE_CODEC_TOOLS(...)                                                   \
    for (const char* t : {__VA_ARGS__})                                            \
        if (!HaveTool(t)) GTEST_SKIP() << t << " is not installed (see .ci/packages/imaging.txt)";

// A test picture: a colour gradient with a few hard edges, in every format.
inline void FillPattern(imaging::TDibGraphic& g, int w, int h, imaging::TImageFormat f) {
    g.NewImage(w, h, f, nullptr, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (f == imaging::ifTrueColor) {
                g.SetPixel(x, y, imaging::MakeRgb(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x ^ y) * 7)));
            } else {
                int n = 1 << imaging::ImageFormatBitCount(f);
                g.SetPixelIndex(x, y, ((x / 3) + (y / 2) * 5) % n);
            }
        }
}

}  // namespace imaging_test
