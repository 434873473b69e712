// The media player over GStreamer with files made by sox: lengths, positions, pausing,
// seeking, the end of play reported on the UI thread, and files it cannot read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/media/mplayer.h"
#include "platform/vcl/threads.h"
#include "platform/win/process.h"
#include "test_support/riff_files.h"
#include "test_support/temp_dir.h"

using namespace media;

namespace {

class MediaPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (win::FindProgram("sox").empty()) GTEST_SKIP() << "sox is not installed";
        // Nothing may reach a sound card from a test.
        ::setenv("QZ_MEDIA_SINK", "fake", 1);
    }
    void TearDown() override { ::unsetenv("QZ_MEDIA_SINK"); }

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

    // Runs the UI thread's queue until the condition holds (or, to fail rather than hang, the
    // real time is up).
    static bool ProcessUntil(const std::function<bool()>& done, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            vcl::Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    qztest::TempDir dir;
};

}  // namespace

TEST_F(MediaPlayer, OpensSoxFilesWithTheirLength) {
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
    const std::string beat = tone("beat.wav", "0.3");
    for (const char* name : {"long.wav", "long.ogg"}) {
        TMediaPlayer player(nullptr);
        player.FileName = tone(name, "10");
        int ended = 0;
        player.OnNotify = [&](rtl::TObject*) { ++ended; };
        player.Open();
        player.SetPosition(1000);
        EXPECT_NEAR(double(player.Position()), 1000, 30) << name;
        player.Play();
        EXPECT_EQ(player.Mode(), TMPModes::mpPlaying);
        // Played from where it was put, and in time: a player racing through the file would
        // be at its end by now.
        EXPECT_TRUE(ProcessUntil([&] { return player.Position() > 1150; }, 30000)) << name;
        EXPECT_EQ(ended, 0) << name;
        EXPECT_EQ(player.Mode(), TMPModes::mpPlaying) << name;
        EXPECT_LT(player.Position(), player.Length() - 1000) << name;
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
            ASSERT_TRUE(ProcessUntil([&] { return otherEnded; }, 30000)) << name;
        }
        EXPECT_NEAR(double(player.Position()), double(paused), 20) << name;
        EXPECT_EQ(ended, 0) << name;
        player.Stop();
        EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
        player.SetPosition(99999);
        EXPECT_NEAR(double(player.Position()), double(player.Length()), 30) << name;
    }
}

TEST_F(MediaPlayer, TheEndOfPlayIsReportedOnTheUIThread) {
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
    ASSERT_TRUE(ProcessUntil([&] { return notified > 0; }, 30000));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(player.NotifyValue, TMPNotifyValues::nvSuccessful);
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Position(), player.Length());
    // Played again, it starts from the beginning and ends once more.
    player.Play();
    EXPECT_LT(player.Position(), player.Length() / 2);
    ASSERT_TRUE(ProcessUntil([&] { return notified > 1; }, 30000));
    EXPECT_EQ(notified, 2);
}

TEST_F(MediaPlayer, APlayerGoneBeforeItsEndIsReportedIsNotCalled) {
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
