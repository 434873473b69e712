// The media viewer as the host shows it: a video's snapshot before and while it plays on the
// host's clock, and a MIDI file's line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/media/gstdevice.h"
#include "test_support/env_var.h"
#include "test_support/glib_lsan.h"
#include "test_support/process.h"
#include "test_support/riff_files.h"
#include "test_support/temp_dir.h"

using qztest::q;
using qztest::run;

namespace {

class MediaViewerHost : public ::testing::Test {
protected:
    void SetUp() override {
        qztest::ProcessResult r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_MEDIA_VIEWER));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    qztest::ProcessResult view(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra);
    }
    // A snapshot's colour at a point (0xRRGGBB), read by netpbm.
    static uint32_t colourAt(const std::string& png, int x, int y) {
        qztest::ProcessResult r = run("pngtopam " + q(png) + " 2>/dev/null");
        std::istringstream in(r.out);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        in.get();
        if (magic != "P6" || maxval != 255 || x >= w || y >= h) return 0xFFFFFFFF;
        std::vector<char> px(size_t(w) * size_t(h) * 3);
        in.read(px.data(), std::streamsize(px.size()));
        const auto* p = reinterpret_cast<const uint8_t*>(&px[(size_t(y) * size_t(w) + size_t(x)) * 3]);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    qztest::TempDir reg, files;
    const qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()}, sink{"QZ_MEDIA_SINK", "fake"},
        leaks{"LSAN_OPTIONS", qztest::kGlibLeakOptions};
};

}  // namespace

TEST_F(MediaViewerHost, SnapshotsShowTheVideosPictureDueOnTheHostsClock) {
    if (run("command -v pngtopam").code != 0) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    const std::string avi = files.file("colours.avi");
    std::ofstream(avi, std::ios::binary) << qztest::RedGreenBlueAvi(64, 48);
    // the middle of the display panel, centred in the holder below the 33-pixel bar
    const int x = 185 + 32, y = 33 + 126 + 24;
    struct Case {
        std::string steps;
        uint32_t colour;
    } cases[] = {
        {"", qztest::kVideoRed},                       // loaded: the first picture
        {"--at 700", qztest::kVideoRed},               // not played: still the first
        {"--click 10,16 --at 700", qztest::kVideoGreen},  // played for 700 ms
        {"--click 10,16 --at 1200", qztest::kVideoBlue},
        {"--click 10,16 --at 5000", qztest::kVideoBlue},  // played to the end: the last one stays
    };
    for (const Case& c : cases) {
        const std::string png = files.file("shot.png");
        qztest::ProcessResult r = view(avi, c.steps + " --snapshot " + q(png));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        EXPECT_EQ(colourAt(png, x, y), c.colour) << c.steps << "\n" << r.out;
    }
}

// An MPEG program stream of numbered pictures (GStreamer's, whose demuxer alone would start at
// 720 ms and guess 1,680 ms): loaded, it stands at 0 of its real length with its first
// picture; played on the host's clock, a snapshot shows the picture due.
TEST_F(MediaViewerHost, MpegProgramStreamShowsThePictureDueFromItsStart) {
    if (run("command -v pngtopam").code != 0) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    const std::string mpg = files.file("numbered.mpg");
    qztest::ProcessResult made = qztest::WriteGstProgramStream(files.file("numbered.avi"), mpg, 75);
    ASSERT_EQ(made.code, 0) << "GStreamer cannot encode and multiplex MPEG here (mpeg2enc, mpegpsmux)\n" << made.out;
    // the picture's top left corner, centred in the holder below the 33-pixel bar
    const int left = 137, top = 33 + 90;
    struct Case {
        std::string steps, state;
        int picture;
    } cases[] = {
        {"", "stopped, position 0 of 3000 ms", 0},
        {"--at 1500", "stopped, position 0 of 3000 ms", 0},  // not played: still the first
        // (the report tells the state as it was right after the click)
        {"--click 10,16 --at 1500", "playing, position 0 of 3000 ms", 37},
        {"--click 10,16 --at 2500", "playing, position 0 of 3000 ms", 62},
        {"--click 10,16 --at 9000", "playing, position 0 of 3000 ms", 74},  // played to the end: the last stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::string png = files.file("shot.png");
        qztest::ProcessResult r = view(mpg, c.steps + " --snapshot " + q(png));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("TMediaPlayer mpMedia (4,4,253,25) " + c.state), std::string::npos) << r.out;
        const int shown = qztest::ReadFrameNumber([&](int x, int y) { return int(colourAt(png, left + x, top + y) >> 8 & 0xFF); });
        EXPECT_EQ(shown, c.picture) << r.out;
    }
}

TEST_F(MediaViewerHost, MidiFileShowsItsLength) {
    if (media::FindSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font is installed";
    const std::string song = files.file("eight.mid");
    ASSERT_EQ(qztest::WritePythonMidi(song, 8).code, 0);
    qztest::ProcessResult r = view(song, "--click 10,16");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("TMediaPlayer mpMedia (4,4,253,25) playing, position "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of 4000 ms"), std::string::npos) << r.out;
}
