// The media player over GStreamer with files made by sox: lengths, positions, pausing,
// seeking, the end of play reported on the UI thread, and files it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>

#include "platform/media/gstdevice.h"
#include "platform/media/mplayer.h"
#include "platform/rtl/threads.h"
#include "platform/win/process.h"
#include "test_support/env_var.h"
#include "test_support/riff_files.h"
#include "test_support/glib_lsan.h"
#include "test_support/manual_clock.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"

using namespace media;

extern "C" const char* __lsan_default_suppressions() { return qztest::kGlibLeakSuppressions; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

class MediaPlayer : public ::testing::Test {
protected:
    // The sound files are made by sox; the videos and MIDI files are not.
    static bool HaveSox() { return !win::FindProgram("sox").empty(); }

    // A sine tone of the given length made by sox; the file type follows the name.
    std::string tone(const std::string& name, const std::string& seconds, std::vector<std::string> format = {}) {
        std::string path = dir.file(name);
        std::vector<std::string> args = {"sox", "-n"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), {path, "synth", seconds, "sine", "440"});
        auto r = win::RunProgram(args, 30000, 1 << 16);
        EXPECT_EQ(r.ExitCode, 0) << name;
        return path;
    }

    // Runs the UI thread's queue until the condition holds.
    static bool ProcessUntil(const std::function<bool()>& done) {
        return qztest::waitFor([&] {
            vcl::Application().ProcessMessages();
            return done();
        });
    }

    qztest::TempDir dir;
    // Nothing may reach a sound card from a test.
    const qztest::EnvVar sink{"QZ_MEDIA_SINK", "fake"};
};

}  // namespace

TEST_F(MediaPlayer, OpensSoxFilesWithTheirLength) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    struct Case {
        std::string name, seconds;
        std::vector<std::string> format;
        uint32_t length, tolerance;
    } cases[] = {
        {"mono8.wav", "1.25", {"-r", "8000", "-b", "8", "-c", "1"}, 1250, 0},
        {"stereo16.wav", "0.8", {"-r", "44100", "-b", "16", "-c", "2"}, 800, 0},
        {"tone.ogg", "1.5", {"-r", "44100", "-c", "2"}, 1500, 30},
        {"tone.mp3", "2", {"-r", "22050", "-c", "1"}, 2000, 120},
    };
    for (const auto& c : cases) {
        TMediaPlayer player(nullptr);
        player.FileName = tone(c.name, c.seconds, c.format);
        ASSERT_NO_THROW(player.Open()) << c.name;
        EXPECT_NEAR(double(player.Length()), double(c.length), double(c.tolerance)) << c.name;
        EXPECT_EQ(player.Position(), 0u) << c.name;
        EXPECT_EQ(player.Mode(), TMPModes::mpStopped) << c.name;
        vcl::TRect r = player.DisplayRect();
        EXPECT_EQ(r.Right - r.Left, 0) << c.name << ": sound has no picture";
    }
}

TEST_F(MediaPlayer, PlaysPausesAndSeeks) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string beat = tone("beat.wav", "0.3");
    for (const char* name : {"long.wav", "long.ogg"}) {
        TMediaPlayer player(nullptr);
        player.FileName = tone(name, "10");
        int ended = 0;
        player.OnNotify = [&](rtl::TObject*) { ++ended; };
        player.Open();
        player.SetPosition(1000);
        EXPECT_NEAR(double(player.Position()), 1000, 30) << name;
        // On the host's clock, so that what is played is the time that passed.
        qztest::ManualClock clock;
        player.Play();
        EXPECT_EQ(player.Mode(), TMPModes::mpPlaying);
        // Played from where it was put, and still playing.
        clock.Step(200);
        EXPECT_EQ(player.Position(), 1200u) << name;
        EXPECT_EQ(ended, 0) << name;
        EXPECT_EQ(player.Mode(), TMPModes::mpPlaying) << name;
        player.Pause();
        EXPECT_EQ(player.Mode(), TMPModes::mpPaused);
        uint32_t paused = player.Position();
        // While another player plays a short tone to its end, this one stays where it paused.
        {
            TMediaPlayer other(nullptr);
            other.FileName = beat;
            bool otherEnded = false;
            other.OnNotify = [&](rtl::TObject*) { otherEnded = true; };
            other.Open();
            other.Play();
            clock.Step(400);
            ASSERT_TRUE(otherEnded) << name;
        }
        EXPECT_EQ(player.Position(), paused) << name;
        EXPECT_EQ(ended, 0) << name;
        player.Stop();
        EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
        player.SetPosition(99999);
        EXPECT_NEAR(double(player.Position()), double(player.Length()), 30) << name;
    }
}

TEST_F(MediaPlayer, TheEndOfPlayIsReportedOnTheUIThread) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TMediaPlayer player(nullptr);
    player.FileName = tone("short.ogg", "2");
    int notified = 0;
    bool onMainThread = false;
    player.OnNotify = [&](rtl::TObject* sender) {
        ++notified;
        onMainThread = vcl::IsMainThread() && sender == &player;
    };
    player.Open();
    player.Play();
    ASSERT_TRUE(ProcessUntil([&] { return notified > 0; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Position(), player.Length());
    // Played again, it starts from the beginning and ends once more: on the host's clock, so
    // that the position is the stream time played, whatever the machine.
    qztest::ManualClock clock;
    player.Play();
    EXPECT_EQ(player.Position(), 0u);
    clock.Step(1500);
    EXPECT_EQ(player.Position(), 1500u);
    EXPECT_EQ(notified, 1);
    clock.Step(500);
    ASSERT_TRUE(ProcessUntil([&] { return notified > 1; }));
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(player.Position(), player.Length());
}

// A snapshot's time: with the host's manual clock in force, a device plays on that clock, so
// that a position is exactly the time played, from where it was put; pausing holds it.
TEST_F(MediaPlayer, OnTheHostsClockThePositionIsTheTimePlayed) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    for (const char* name : {"clocked.wav", "clocked.ogg"}) {
        TMediaPlayer player(nullptr);
        player.FileName = tone(name, "3");
        int ended = 0;
        player.OnNotify = [&](rtl::TObject*) { ++ended; };
        player.Open();
        qztest::ManualClock clock;
        player.SetPosition(1000);
        player.Play();
        clock.Step(150);
        EXPECT_EQ(player.Position(), 1150u) << name;
        EXPECT_EQ(player.Mode(), TMPModes::mpPlaying) << name;
        player.Pause();
        clock.Step(400);
        EXPECT_EQ(player.Position(), 1150u) << name;
        player.Play();
        clock.Step(350);
        EXPECT_EQ(player.Position(), 1500u) << name;
        // moved while playing, it plays on from there
        player.SetPosition(2500);
        clock.Step(100);
        EXPECT_EQ(player.Position(), 2600u) << name;
        EXPECT_EQ(ended, 0) << name;
        clock.Step(450);
        EXPECT_EQ(ended, 1) << name;
        EXPECT_EQ(player.Mode(), TMPModes::mpStopped) << name;
        EXPECT_EQ(player.Position(), player.Length()) << name;
    }
}

TEST_F(MediaPlayer, APlayerGoneBeforeItsEndIsReportedIsNotCalled) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    int notified = 0;
    {
        TMediaPlayer player(nullptr);
        player.FileName = tone("tiny.wav", "0.05");
        player.OnNotify = [&](rtl::TObject*) { ++notified; };
        player.Open();
        player.Play();
        // The end is handed to this thread's queue, not yet run.
        ASSERT_TRUE(vcl::Application().WaitUntilQueued(30000));
    }
    while (vcl::Application().ProcessMessages()) {
    }
    EXPECT_EQ(notified, 0);
}

TEST_F(MediaPlayer, FilesItCannotReadFailToOpen) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    std::string good = tone("good.ogg", "1");
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string noise;
    for (int i = 0; i < 4000; ++i) noise += char((i * 7919 + 13) % 251);
    struct Case {
        std::string name, content;
    } cases[] = {
        {"noise.ogg", noise},
        {"noise.avi", noise},
        {"empty.mp3", ""},
        {"cut.ogg", bytes.substr(0, 60)},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.file(c.name), std::ios::binary) << c.content;
        TMediaPlayer player(nullptr);
        player.FileName = dir.file(c.name);
        try {
            player.Open();
            ADD_FAILURE() << c.name << " opened";
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), SCannotOpen) << c.name;
        }
        EXPECT_FALSE(player.IsOpen());
    }
    TMediaPlayer player(nullptr);
    player.FileName = dir.file("missing.ogg");
    EXPECT_THROW(player.Open(), EMCIDeviceError);
}

TEST_F(MediaPlayer, VideoHasItsSizeAndLength) {
    std::ofstream(dir.file("clip.avi"), std::ios::binary) << qztest::RawAvi(320, 200, 5);
    TMediaPlayer player(nullptr);
    player.FileName = dir.file("clip.avi");
    player.Open();
    vcl::TRect r = player.DisplayRect();
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Top, 0);
    EXPECT_EQ(r.Right, 320);
    EXPECT_EQ(r.Bottom, 200);
    EXPECT_NEAR(double(player.Length()), 500, 1);
}

TEST_F(MediaPlayer, TheButtonBarDrivesThePlayer) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TMediaPlayer player(nullptr);
    player.SetBounds(0, 0, 253, 25);
    auto click = [&](TMPBtnType b) { player.ClickAt(int(b) * 253 / kMPButtonCount + 10, 12); };
    click(TMPBtnType::btPlay);  // nothing open: nothing happens
    EXPECT_EQ(player.DescribeState(), "not open");
    player.FileName = tone("bar.wav", "2", {"-r", "8000", "-b", "16", "-c", "1"});
    player.Open();
    struct Step {
        TMPBtnType button;
        TMPModes mode;
        int position;  // -1: not checked
    } steps[] = {
        {TMPBtnType::btNext, TMPModes::mpStopped, 2000},  {TMPBtnType::btPrev, TMPModes::mpStopped, 0},
        {TMPBtnType::btStep, TMPModes::mpStopped, 200},   {TMPBtnType::btStep, TMPModes::mpStopped, 400},
        {TMPBtnType::btBack, TMPModes::mpStopped, 200},   {TMPBtnType::btPlay, TMPModes::mpPlaying, -1},
        {TMPBtnType::btPause, TMPModes::mpPaused, -1},    {TMPBtnType::btPause, TMPModes::mpPlaying, -1},
        {TMPBtnType::btStop, TMPModes::mpStopped, -1},    {TMPBtnType::btEject, TMPModes::mpStopped, -1},
        {TMPBtnType::btRecord, TMPModes::mpStopped, -1},
    };
    for (const auto& s : steps) {
        click(s.button);
        EXPECT_EQ(player.Mode(), s.mode) << int(s.button);
        if (s.position < 0) continue;
        EXPECT_NEAR(double(player.Position()), s.position, 25) << int(s.button);
    }
    player.SetPosition(0);
    EXPECT_EQ(player.DescribeState(), "stopped, position 0 of 2000 ms");
}

namespace {

// The colour (0xRRGGBB) in the middle of a picture.
uint32_t middleColour(const TVideoFrame& f) {
    const uint8_t* p = f.Bits + size_t(f.Height / 2) * size_t(f.Stride) + size_t(f.Width / 2) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Near enough for a lossy codec: each channel within a few steps.
bool closeTo(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
    return true;
}

constexpr uint32_t kRed = qztest::kVideoRed, kGreen = qztest::kVideoGreen, kBlue = qztest::kVideoBlue;

}  // namespace

// The pictures of a video: the first one after opening, then the one due on the clock.
TEST_F(MediaPlayer, VideoShowsThePictureDueNow) {
    std::ofstream(dir.file("colours.avi"), std::ios::binary) << qztest::RedGreenBlueAvi(64, 48);
    TMediaPlayer player(nullptr);
    int ended = 0;
    player.OnNotify = [&](rtl::TObject*) { ++ended; };
    player.FileName = dir.file("colours.avi");
    player.Open();
    EXPECT_EQ(player.Length(), 1500u);
    {
        // what the display's window paints
        std::shared_ptr<const TVideoFrame> f;
        ASSERT_TRUE(ProcessUntil([&] { return player.Frame() != nullptr; }));
        f = player.Frame();
        EXPECT_EQ(f->Width, 64);
        EXPECT_EQ(f->Height, 48);
        EXPECT_EQ(f->Stride, 256);
        EXPECT_EQ(f->TimeMs, 0);
        EXPECT_EQ(middleColour(*f), kRed);
    }
    // On the host's clock: the picture due at each moment, held while paused.
    {
        qztest::ManualClock clock;
        player.Play();
        clock.Step(700);
        EXPECT_EQ(middleColour(*player.Frame()), kGreen);
        EXPECT_EQ(player.Frame()->TimeMs, 700);
        clock.Step(400);
        EXPECT_EQ(middleColour(*player.Frame()), kBlue);
        player.Pause();
        clock.Step(1000);
        EXPECT_EQ(player.Position(), 1100u);
        EXPECT_EQ(ended, 0);
        player.SetPosition(200);
        EXPECT_EQ(middleColour(*player.Frame()), kRed);
        player.Stop();
    }
    // On the stream's own clock: the pictures follow it to the end, the last one stays. Each
    // picture seen on the way is the one of its time, however many a loaded machine skips.
    player.SetPosition(300);
    player.Play();
    std::vector<std::pair<int64_t, uint32_t>> seen;
    ASSERT_TRUE(ProcessUntil([&] {
        if (std::shared_ptr<const TVideoFrame> f = player.Frame(); f && (seen.empty() || seen.back().first != f->TimeMs))
            seen.emplace_back(f->TimeMs, middleColour(*f));
        return ended > 0;
    }));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].first);
        EXPECT_EQ(seen[i].second, seen[i].first < 500 ? kRed : seen[i].first < 1000 ? kGreen : kBlue);
        if (i > 0) {
            EXPECT_GT(seen[i].first, seen[i - 1].first);
        }
    }
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_EQ(middleColour(*player.Frame()), kBlue);
    EXPECT_EQ(player.Frame()->TimeMs, 1400);
}

// An MPEG-1 video file GStreamer's own encoder made from the same pictures.
TEST_F(MediaPlayer, MpegVideoMadeByGStreamer) {
    if (win::FindProgram("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    std::string avi = dir.file("colours.avi"), mpg = dir.file("colours.mpg");
    std::ofstream(avi, std::ios::binary) << qztest::RedGreenBlueAvi(64, 48);
    auto r = win::RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + avi, "!", "avidemux", "!", "videoconvert", "!",
                              "videorate", "!", "video/x-raw,format=I420,framerate=25/1", "!", "mpeg2enc", "format=0", "!", "filesink", "location=" + mpg},
                             60000, 1 << 16);
    if (r.ExitCode != 0) GTEST_SKIP() << "GStreamer cannot encode MPEG-1 here (mpeg2enc)";
    TMediaPlayer player(nullptr);
    player.FileName = mpg;
    player.Open();
    // a plain video stream: its parser estimates the length from the bit rate
    EXPECT_NEAR(double(player.Length()), 1500, 150);
    vcl::TRect rect = player.DisplayRect();
    EXPECT_EQ(rect.Right, 64);
    EXPECT_EQ(rect.Bottom, 48);
    ASSERT_TRUE(ProcessUntil([&] { return player.Frame() != nullptr; }));
    EXPECT_TRUE(closeTo(middleColour(*player.Frame()), kRed, 24)) << std::hex << middleColour(*player.Frame());
    qztest::ManualClock clock;
    player.Play();
    clock.Step(800);
    EXPECT_TRUE(closeTo(middleColour(*player.Frame()), kGreen, 24)) << std::hex << middleColour(*player.Frame());
    clock.Step(400);
    EXPECT_TRUE(closeTo(middleColour(*player.Frame()), kBlue, 24)) << std::hex << middleColour(*player.Frame());
    // In a program stream (video in MPEG's system layer, starting a little after 0), which
    // GStreamer cannot seek in to any moment, the pictures move on with the clock all the same.
    std::string ps = dir.file("colours-ps.mpg");
    r = win::RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + avi, "!", "avidemux", "!", "videoconvert", "!",
                         "videorate", "!", "video/x-raw,format=I420,framerate=25/1", "!", "mpeg2enc", "format=0", "!",
                         "mplex", "!", "filesink", "location=" + ps},
                        60000, 1 << 16);
    if (r.ExitCode != 0) GTEST_SKIP() << "GStreamer cannot multiplex MPEG-1 here (mplex)";
    TMediaPlayer system(nullptr);
    system.FileName = ps;
    system.Open();
    ASSERT_TRUE(ProcessUntil([&] { return system.Frame() != nullptr; }));
    EXPECT_TRUE(closeTo(middleColour(*system.Frame()), kRed, 24)) << std::hex << middleColour(*system.Frame());
    system.Play();
    clock.Step(800);
    EXPECT_TRUE(closeTo(middleColour(*system.Frame()), kGreen, 24)) << std::hex << middleColour(*system.Frame());
    clock.Step(400);
    EXPECT_TRUE(closeTo(middleColour(*system.Frame()), kBlue, 24)) << std::hex << middleColour(*system.Frame());
}

// A program stream of 5.0 s (video and sound, multiplexed by GStreamer's mpegpsmux) has its
// real length from the start, and played on the stream's own clock it ends there.
TEST_F(MediaPlayer, MpegProgramStreamPlaysToItsRealEnd) {
    if (win::FindProgram("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::string ps = dir.file("five.mpg");
    auto r = win::RunProgram({"gst-launch-1.0", "-q", "mpegpsmux", "name=mux", "!", "filesink", "location=" + ps,
                              "videotestsrc", "num-buffers=125", "!",
                              "video/x-raw,format=I420,width=160,height=120,framerate=25/1", "!", "mpeg2enc", "format=0",
                              "!", "mpegvideoparse", "!", "mux.", "audiotestsrc", "num-buffers=216", "!",
                              "audio/x-raw,rate=44100,channels=2", "!", "twolamemp2enc", "!", "mpegaudioparse", "!", "mux."},
                             60000, 1 << 16);
    if (r.ExitCode != 0) GTEST_SKIP() << "GStreamer cannot encode and multiplex MPEG here (mpeg2enc, twolamemp2enc, mpegpsmux)";
    TMediaPlayer player(nullptr);
    player.FileName = ps;
    int ended = 0;
    player.OnNotify = [&](rtl::TObject*) { ++ended; };
    player.Open();
    EXPECT_NEAR(double(player.Length()), 5000, 40);
    EXPECT_EQ(player.Position(), 0u);
    player.Play();
    ASSERT_TRUE(ProcessUntil([&] { return ended > 0; }));
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_NEAR(double(player.Length()), 5000, 40);
    EXPECT_EQ(player.Position(), player.Length());
    EXPECT_EQ(player.DescribeState(), "stopped, position " + std::to_string(player.Length()) + " of " +
                                          std::to_string(player.Length()) + " ms");
}

namespace {

// The number a picture of qztest::NumberedAvi shows after a lossy codec; -1 when unreadable.
int frameNumber(const TVideoFrame& f) {
    if (f.Width != qztest::kNumberedWidth || f.Height != qztest::kNumberedHeight) return -1;
    return qztest::ReadFrameNumber([&](int x, int y) { return int(f.Bits[size_t(y) * size_t(f.Stride) + size_t(x) * 4 + 1]); });
}

// GStreamer's program stream of numbered frames; empty where it cannot be made here.
std::string gstProgramStream(qztest::TempDir& dir, int frames) {
    const std::string mpg = dir.file("numbered-gst.mpg");
    return qztest::WriteGstProgramStream(dir.file("numbered.avi"), mpg, frames).code == 0 ? mpg : std::string();
}

}  // namespace

// Program streams of numbered pictures from two multiplexers: GStreamer's starts its pictures
// at its first clock reference, FFmpeg's 540 ms after it (its sound 525 ms), and packs several
// pictures in a packet near its end. Time runs from 0 at the stream's start to its real end
// from the moment the file is opened, and the picture shown is the one due, onwards on the
// host's clock as after a move back or forth.
TEST_F(MediaPlayer, MpegProgramStreamsRunFromTheirStartToTheirRealEnd) {
    struct Case {
        std::string name, file;
        uint32_t length;
        int firstPictureMs;
        // GStreamer's decoder loses the last two pictures of FFmpeg's stream: past the last one
        // it gives, that one stays.
        int lastDecoded;
    } cases[] = {
        {"mpegpsmux", gstProgramStream(dir, 75), 3000, 0, 74},
        {"ffmpeg", std::string(QZ_SOURCE_DIR) + "/testdata/media/numbered-25fps-ffmpeg.mpg", 4855, 15, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) {
            ADD_FAILURE() << "GStreamer cannot encode and multiplex MPEG here (mpeg2enc, mpegpsmux)";
            continue;
        }
        auto due = [&](uint32_t ms) { return std::clamp((int(ms) - c.firstPictureMs) / 40, 0, c.lastDecoded); };
        TMediaPlayer player(nullptr);
        player.FileName = c.file;
        int ended = 0;
        player.OnNotify = [&](rtl::TObject*) { ++ended; };
        player.Open();
        EXPECT_NEAR(double(player.Length()), c.length, 25);
        EXPECT_EQ(player.Position(), 0u);
        EXPECT_EQ(player.DescribeState(), "stopped, position 0 of " + std::to_string(player.Length()) + " ms");
        ASSERT_TRUE(ProcessUntil([&] { return player.Frame() != nullptr; }));
        EXPECT_EQ(frameNumber(*player.Frame()), 0);
        qztest::ManualClock clock;
        player.Play();
        uint32_t at = 0;
        for (uint32_t t : {500u, 1500u, 2000u, 2500u, player.Length() - 30}) {
            clock.Step(t - at);
            at = t;
            EXPECT_EQ(player.Position(), t);
            EXPECT_EQ(frameNumber(*player.Frame()), due(t)) << t;
        }
        EXPECT_EQ(ended, 0);
        player.Pause();
        for (uint32_t t : {1000u, 200u, 2700u, 60u, 0u}) {
            player.SetPosition(t);
            EXPECT_EQ(player.Position(), t);
            EXPECT_EQ(frameNumber(*player.Frame()), due(t)) << t;
        }
        player.Play();
        clock.Step(player.Length() + 10);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(player.Position(), player.Length());
        EXPECT_EQ(frameNumber(*player.Frame()), c.lastDecoded);
    }
}

// Put at a moment and played on the stream's own clock, FFmpeg's program stream plays on from
// the picture due there to its real end.
TEST_F(MediaPlayer, MpegProgramStreamPlaysOnFromWhereItWasPut) {
    TMediaPlayer player(nullptr);
    player.FileName = std::string(QZ_SOURCE_DIR) + "/testdata/media/numbered-25fps-ffmpeg.mpg";
    int ended = 0;
    player.OnNotify = [&](rtl::TObject*) { ++ended; };
    player.Open();
    player.SetPosition(2000);
    EXPECT_EQ(player.Position(), 2000u);
    EXPECT_EQ(frameNumber(*player.Frame()), 49);
    player.Play();
    EXPECT_GE(player.Position(), 2000u);
    int first = -1;
    ASSERT_TRUE(ProcessUntil([&] {
        if (std::shared_ptr<const TVideoFrame> f = player.Frame(); f && first < 0) first = frameNumber(*f);
        return ended > 0;
    }));
    EXPECT_GE(first, 49);
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_NEAR(double(player.Length()), 4855, 25);
    EXPECT_EQ(player.Position(), player.Length());
}

// Eight quarter notes at 120 beats a minute, through GStreamer's synthesiser.
TEST_F(MediaPlayer, MidiPlaysWithItsLength) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font is installed";
    std::string song = dir.file("eight.mid");
    auto w = qztest::WritePythonMidi(song, 8);
    ASSERT_EQ(w.code, 0) << w.out;
    TMediaPlayer player(nullptr);
    player.FileName = song;
    int ended = 0;
    player.OnNotify = [&](rtl::TObject*) { ++ended; };
    player.Open();
    EXPECT_EQ(player.Length(), 4000u);
    EXPECT_EQ(player.Position(), 0u);
    EXPECT_EQ(player.DescribeState(), "stopped, position 0 of 4000 ms");
    EXPECT_EQ(player.DisplayRect().Right, 0);
    player.Play();
    EXPECT_EQ(player.Mode(), TMPModes::mpPlaying);
    ASSERT_TRUE(ProcessUntil([&] { return player.Position() > 0; }));
    player.Pause();
    EXPECT_EQ(player.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(ended, 0);
    // The button bar moves it as it moves a wave file; played from near the end, it ends.
    player.ClickButton(TMPBtnType::btNext);
    EXPECT_EQ(player.Position(), 4000u);
    player.ClickButton(TMPBtnType::btPrev);
    EXPECT_EQ(player.Position(), 0u);
    player.ClickButton(TMPBtnType::btStep);
    EXPECT_NEAR(double(player.Position()), 400, 15);
    player.SetPosition(3600);
    player.ClickButton(TMPBtnType::btPlay);
    ASSERT_TRUE(ProcessUntil([&] { return ended > 0; }));
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Position(), 4000u);
}

// Without a sound font the file opens all the same and says why it cannot play.
TEST_F(MediaPlayer, MidiWithoutASoundFontSaysWhy) {
    std::string song = dir.file("song.mid");
    ASSERT_EQ(qztest::WritePythonMidi(song, 2).code, 0);
    TMediaPlayer player(nullptr);
    player.FileName = song;
    {
        const qztest::EnvVar noFonts("XDG_DATA_DIRS", dir.file("no-fonts-here"));
        EXPECT_NO_THROW(player.Open());
    }
    ASSERT_TRUE(player.IsOpen());
    EXPECT_EQ(player.DescribeState(), SNoSoundFont);
    player.ClickButton(TMPBtnType::btPlay);
    EXPECT_EQ(player.Mode(), TMPModes::mpNotReady);
    EXPECT_EQ(player.Position(), 0u);
}

// Damaged video and MIDI files: refused, or opened and played to an end or a failure that
// is reported; never a hang.
TEST_F(MediaPlayer, DamagedVideoAndMidiNeverHang) {
    std::string avi = qztest::RedGreenBlueAvi(64, 48);
    std::string song = dir.file("whole.mid");
    ASSERT_EQ(qztest::WritePythonMidi(song, 8).code, 0);
    std::ifstream in(song, std::ios::binary);
    std::string midi((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string badTrack = midi;
    badTrack[21] = char(0x7F);  // a track length far beyond the file
    std::string noise;
    for (int i = 0; i < 4000; ++i) noise += char((i * 7919 + 13) % 251);
    struct Case {
        std::string name, content;
        bool mayOpen;
    } cases[] = {
        {"cut-header.mid", midi.substr(0, 10), false},
        {"noise.mid", "MThd" + noise, false},
        {"long-track.mid", badTrack, true},
        {"cut-events.mid", midi.substr(0, 40), true},
        {"cut-frames.avi", avi.substr(0, avi.size() / 2), true},
        {"noise-frames.avi", avi.substr(0, 600) + noise, true},
    };
    qztest::ManualClock clock;  // the ends come on the host's clock
    for (const auto& c : cases) {
        std::ofstream(dir.file(c.name), std::ios::binary) << c.content;
        TMediaPlayer player(nullptr);
        player.FileName = dir.file(c.name);
        int ended = 0;
        player.OnNotify = [&](rtl::TObject*) { ++ended; };
        try {
            player.Open();
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), SCannotOpen) << c.name;
            continue;
        }
        EXPECT_TRUE(c.mayOpen) << c.name << " opened";
        if (!player.Problem().empty()) continue;  // MIDI without a synthesiser here
        player.Play();
        clock.Step(player.Length() + 10);
        ASSERT_TRUE(ProcessUntil([&] { return ended > 0 || player.Length() == 0; })) << c.name;
        player.Frame();  // the last picture, if any, is there to paint
    }
}

// A wave file whose header reads but that no decoder plays (format tag 0): it opens with its
// length, says why it cannot play, and Play fails at once: stopped, a failure notified.
TEST_F(MediaPlayer, AWaveNoDecoderPlaysFailsPlayAtOnce) {
    using qztest::Le32;
    const std::string fmt = std::string("\0\0\2\0", 4) + Le32(8000) + Le32(16000) + std::string("\2\0\x08\0", 4);
    const std::string file = dir.file("tag0.wav");
    std::ofstream(file, std::ios::binary) << qztest::RiffForm("WAVE", qztest::RiffChunk("fmt ", fmt) +
                                                                      qztest::RiffChunk("data", std::string(32000, '\0')));
    TMediaPlayer player(nullptr);
    player.FileName = file;
    int notified = 0;
    player.OnNotify = [&](rtl::TObject*) { ++notified; };
    ASSERT_NO_THROW(player.Open());
    EXPECT_EQ(player.Length(), 2000u);
    EXPECT_EQ(player.Status(MCI_WAVE_STATUS_FORMATTAG), 0u);
    const std::string why = player.Problem();
    // The decoder's own message, one sentence.
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(why.back(), '.') << why;
    EXPECT_EQ(player.DescribeState(), why);
    player.ClickButton(TMPBtnType::btPlay);
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(notified, 1);
    player.SetPosition(500);
    player.Play();
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Position(), 500u);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvFailure);
    EXPECT_EQ(player.DescribeState(), why);
    // Nothing more comes later.
    while (vcl::Application().ProcessMessages()) {
    }
    EXPECT_EQ(notified, 2);
}

// GStreamer's MIDI parser believes a track's length (a track said to be longer than the file
// crashes it or spins it for ever, and its clean-up with it): such a file is refused before
// GStreamer sees it, every time, with or without a synthesiser.
TEST_F(MediaPlayer, MidiTrackLongerThanTheFileIsRefusedEveryTime) {
    std::string song = dir.file("song.mid");
    ASSERT_EQ(qztest::WritePythonMidi(song, 14).code, 0);
    std::ifstream in(song, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 161u);
    bytes.resize(161);
    bytes.replace(18, 4, "\xFF\xFF\xFF\xFF");  // the track chunk's length
    std::ofstream(dir.file("lying.mid"), std::ios::binary) << bytes;
    for (int run = 0; run < 20; ++run) {
        TMediaPlayer player(nullptr);
        player.FileName = dir.file("lying.mid");
        try {
            player.Open();
            ADD_FAILURE() << "run " << run << " opened";
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), SCannotOpen) << run;
        }
        EXPECT_FALSE(player.IsOpen());
    }
}
