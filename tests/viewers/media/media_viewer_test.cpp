// The multimedia viewer library through COM as the host uses it, over wave files written by
// another tool and scripted CD and video devices.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/gdi/snapshot.h"
#include "platform/media/gstdevice.h"
#include "platform/media/mplayer.h"
#include "platform/rtl/threads.h"
#include "test_support/env_var.h"
#include "test_support/riff_files.h"
#include "test_support/glib_lsan.h"
#include "test_support/manual_clock.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "test_support/viewer_com.h"

using namespace com;

extern "C" const char* __lsan_default_suppressions() { return qztest::kGlibLeakSuppressions; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::MM); }

// A device that reports what the test set; positions move only when set.
struct TScriptedDevice : media::TMCIDevice {
    vcl::TRect rect{};
    uint32_t position = 0, trackLength = 0;
    media::TMPModes mode = media::TMPModes::mpStopped;
    uint32_t Length() override { return 0; }
    uint32_t TrackLength(int) override { return trackLength; }
    uint32_t Position() override { return position; }
    void SetPosition(uint32_t v) override { position = v; }
    void Play() override { mode = media::TMPModes::mpPlaying; }
    void Pause() override { mode = media::TMPModes::mpPaused; }
    void Stop() override { mode = media::TMPModes::mpStopped; }
    media::TMPModes Mode() override { return mode; }
    vcl::TRect DisplayRect() override { return rect; }
    uint32_t Status(uint32_t) override { throw media::EMCIDeviceError("no such item"); }
};

using qztest::Le32;

class MediaViewer : public qztest::ViewerComTest {
protected:
    MediaViewer() : qztest::ViewerComTest(QZ_MEDIA_VIEWER, info()) {}
    void TearDown() override {
        media::SetDeviceFactory({});
        qztest::ViewerComTest::TearDown();
    }
    // The dump's line of one component.
    std::string line(const std::string& name) {
        std::string d = describe();
        size_t p = d.find(" " + name + " ");
        if (p == std::string::npos) p = d.find(" " + name);
        if (p == std::string::npos) return "(missing " + name + ")";
        size_t b = d.rfind('\n', p);
        return d.substr(b == std::string::npos ? 0 : b + 1, d.find('\n', p) - (b == std::string::npos ? 0 : b + 1));
    }
    std::string wave(const std::string& name, int rate, int channels, int width, int frames) {
        std::string file = dir.file(name);
        auto r = qztest::WritePythonWave(file, rate, channels, width, frames);
        EXPECT_EQ(r.code, 0) << r.out;
        return file;
    }
    // The colour (0xRRGGBB) of a point of the painted form.
    uint32_t formColour(int x, int y) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(view->GetFormSize(&w, &h), S_OK);
        std::vector<uint8_t> rgb;
        EXPECT_TRUE(gdi::CaptureRgb(w, h, [&](gdi::HDC dc) { return SUCCEEDED(view->PaintTo(dc, 0, 0)); }, rgb));
        if (x < 0 || y < 0 || x >= w || y >= h || rgb.size() < size_t(w) * size_t(h) * 3) return 0xFFFFFFFF;
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    TScriptedDevice* script() {
        auto* dev = new TScriptedDevice;
        pending.reset(dev);
        media::SetDeviceFactory([this](media::TMPDeviceTypes type, const std::string&) {
            lastType = type;
            return std::unique_ptr<media::TMCIDevice>(pending.release());
        });
        return dev;
    }

    qztest::TempDir dir;
    std::unique_ptr<media::TMCIDevice> pending;
    media::TMPDeviceTypes lastType = media::TMPDeviceTypes::dtAutoSelect;
};

}  // namespace

TEST_F(MediaViewer, WaveFilesShowLengthAndAudioType) {
    struct Case {
        int rate, channels, width, frames;
        const char* length;
        const char* type;
    };
    const Case cases[] = {
        {8000, 1, 1, 522000, "01:05.250", "PCM, 8,000 Hz, 8 bits, Mono"},
        {8000, 1, 1, 488040, "01:01.5", "PCM, 8,000 Hz, 8 bits, Mono"},
        {44100, 2, 2, 44100, "00:01.0", "PCM, 44,100 Hz, 16 bits, Stereo"},
        {11025, 2, 1, 1103, "00:00.100", "PCM, 11,025 Hz, 8 bits, Stereo"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(load(wave("t.wav", c.rate, c.channels, c.width, c.frames)), S_OK);
        EXPECT_EQ(line("lblMediaLengthValue"), "      TLabel lblMediaLengthValue (100,24,220,13) \"" + std::string(c.length) + "\"");
        EXPECT_NE(line("lblAudioTypeValue").find("\"" + std::string(c.type) + "\""), std::string::npos) << line("lblAudioTypeValue");
    }
    EXPECT_NE(line("lblCopyrightValue").find("\"No Copyright-info.\""), std::string::npos);
    // The wave panel takes the CD panel's place; the CD panel stays hidden.
    EXPECT_EQ(line("pnlWaveStats"), "    TPanel pnlWaveStats (8,8,330,65)");
    EXPECT_NE(line("pnlCDStats").find("hidden"), std::string::npos);
}

TEST_F(MediaViewer, UnnamedFormatTagOrChannelCountFails) {
    auto riff = [&](uint16_t tag, uint16_t channels) {
        std::string fmt = std::string(1, char(tag)) + '\0' + char(channels) + '\0' + Le32(8000) + Le32(8000 * channels) +
                          char(channels) + '\0' + "\x08" + '\0';
        std::string body = "WAVE" + std::string("fmt ") + Le32(16) + fmt + "data" + Le32(8) + std::string(8, '\0');
        std::string file = dir.file("f.wav");
        std::ofstream(file, std::ios::binary) << "RIFF" + Le32(uint32_t(body.size())) + body;
        return file;
    };
    EXPECT_EQ(load(riff(1, 1)), S_OK);
    EXPECT_EQ(load(riff(0, 2)), S_OK);
    EXPECT_EQ(load(riff(3, 1)), E_UNEXPECTED);
    EXPECT_EQ(load(riff(1, 6)), E_UNEXPECTED);
    // Not a wave file at all.
    std::ofstream(dir.file("junk.wav")) << "RIFF";
    EXPECT_EQ(load(dir.file("junk.wav")), E_UNEXPECTED);
}

TEST_F(MediaViewer, VideoLargerThanTheHolderIsCentredWithNegativeOffsets) {
    script()->rect = vcl::TRect{0, 0, 800, 600};
    std::ofstream(dir.file("movie.avi")) << "x";
    ASSERT_EQ(load(dir.file("movie.avi")), S_OK);
    // Holder (0,33) to (435,300): (435 - 800) / 2 and (300 - 600) / 2, rounded down.
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (-183,-150,800,600)");
    script()->rect = vcl::TRect{0, 0, 100, 50};
    ASSERT_EQ(load(dir.file("movie.avi")), S_OK);
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (167,125,100,50)");
}

TEST_F(MediaViewer, MidiShowsNeitherPanel) {
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    ASSERT_EQ(qztest::WritePythonMidi(dir.file("song.mid"), 8).code, 0);
    ASSERT_EQ(load(dir.file("song.mid")), S_OK);
    EXPECT_NE(line("pnlCDStats").find("hidden"), std::string::npos);
    EXPECT_NE(line("pnlWaveStats").find("hidden"), std::string::npos);
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (217,150,0,0)");
}

TEST_F(MediaViewer, CdTrackSeeksToItsTrackAndShowsTimes) {
    std::string fmt = std::string("\x01\x00\x03", 3) + std::string(21, '\0');
    std::string body = "CDDA" + std::string("fmt ") + Le32(uint32_t(fmt.size())) + fmt;
    std::string file = dir.file("Track03.cda");
    std::ofstream(file, std::ios::binary) << "RIFF" + Le32(uint32_t(body.size())) + body;
    TScriptedDevice* dev = script();
    dev->trackLength = 4 | 30 << 8;  // 4:30
    ASSERT_EQ(load(file), S_OK);
    EXPECT_EQ(lastType, media::TMPDeviceTypes::dtCDAudio);
    EXPECT_EQ(line("lblTrackNrValue"), "      TLabel lblTrackNrValue (100,40,220,13) \"3\"");
    EXPECT_NE(line("lblTimeValue").find("\"00:00\""), std::string::npos);
    EXPECT_NE(line("lblRemainingValue").find("\"04:30\""), std::string::npos);
    EXPECT_NE(line("lblTrackNumber").find("\"Track nr:\""), std::string::npos);
    // Without a drive the CD device is not ready; a file without its chunk is an error.
    media::SetDeviceFactory({});
    EXPECT_EQ(load(file), E_UNEXPECTED);
    script();
    std::ofstream(dir.file("bad.cda"), std::ios::binary) << "RIFF" + Le32(4) + "CDDA";
    EXPECT_EQ(load(dir.file("bad.cda")), E_UNEXPECTED);
}

// A real video through the platform's player: its own size, centred on the holder.
TEST_F(MediaViewer, RealVideoIsCentredAtItsOwnSize) {
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    std::ofstream(dir.file("big.avi"), std::ios::binary) << qztest::RawAvi(600, 400, 2);
    std::ofstream(dir.file("small.avi"), std::ios::binary) << qztest::RawAvi(64, 48, 2);
    ASSERT_EQ(load(dir.file("big.avi")), S_OK);
    // (435 - 600) / 2 and (300 - 400) / 2 from the holder's edges, rounded down.
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (-83,-50,600,400)");
    ASSERT_EQ(load(dir.file("small.avi")), S_OK);
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (185,126,64,48)");
    // A video file cut short of its frames' header does not open.
    std::string cut = qztest::RawAvi(64, 48, 2).substr(0, 100);
    std::ofstream(dir.file("cut.avi"), std::ios::binary) << cut;
    EXPECT_EQ(load(dir.file("cut.avi")), E_UNEXPECTED);
}

// A wave file sox wrote, as the main job shows it.
TEST_F(MediaViewer, WaveFileWrittenBySox) {
    ASSERT_EQ(load(std::string(QZ_SOURCE_DIR) + "/testdata/media/tone-11k-mono.wav"), S_OK);
    EXPECT_NE(line("lblMediaLengthValue").find("\"00:01.600\""), std::string::npos) << line("lblMediaLengthValue");
    EXPECT_NE(line("lblAudioTypeValue").find("\"PCM, 11,025 Hz, 8 bits, Mono\""), std::string::npos)
        << line("lblAudioTypeValue");
    EXPECT_EQ(line("pnlWaveStats").find("hidden"), std::string::npos);
}

namespace {

constexpr uint32_t kRed = qztest::kVideoRed, kGreen = qztest::kVideoGreen, kBlue = qztest::kVideoBlue;

}  // namespace

// The video's pictures in the display panel: the first after loading, a later one once the
// player has played past its time on the host's clock, through the button bar.
TEST_F(MediaViewer, VideoPicturesAreShownInTheDisplay) {
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    std::ofstream(dir.file("colours.avi"), std::ios::binary) << qztest::RedGreenBlueAvi(64, 48);
    qztest::ManualClock clock;
    ASSERT_EQ(load(dir.file("colours.avi")), S_OK);
    EXPECT_EQ(line("pnlDisplay"), "    TPanel pnlDisplay (185,126,64,48)");
    ASSERT_TRUE(qztest::waitFor([&] {
        vcl::Application().ProcessMessages();
        return describe().find("TMCIVideoWindow (0,0,64,48) picture 64x48 at 0 ms") != std::string::npos;
    })) << describe();
    // The panel's middle on the form: the holder starts 33 pixels down.
    const int x = 185 + 32, y = 33 + 126 + 24;
    EXPECT_EQ(formColour(x, y), kRed);
    // The panel's edge is the picture's too; outside it the holder shows.
    EXPECT_EQ(formColour(185, 33 + 126), kRed);
    EXPECT_EQ(formColour(184, 33 + 126), 0xC0C0C0u);
    // Play on the bar (its first button), then 700 ms on the clock: the green half.
    view->ClickAt(10, 16);
    EXPECT_NE(line("mpMedia").find("playing"), std::string::npos) << line("mpMedia");
    clock.Step(700);
    EXPECT_EQ(formColour(x, y), kGreen);
    EXPECT_NE(describe().find("picture 64x48 at 700 ms"), std::string::npos) << describe();
    // Pause holds it; Next goes to the end (the last picture), Prev back to the start.
    view->ClickAt(10 + 253 / 9, 16);
    clock.Step(1000);
    EXPECT_EQ(formColour(x, y), kGreen);
    view->ClickAt(10 + 3 * 253 / 9, 16);
    EXPECT_EQ(formColour(x, y), kBlue);
    view->ClickAt(10 + 4 * 253 / 9, 16);
    EXPECT_EQ(formColour(x, y), kRed);
    // A sound file loaded next leaves no picture behind.
    ASSERT_EQ(load(wave("t.wav", 8000, 1, 1, 800)), S_OK);
    EXPECT_EQ(describe().find("TMCIVideoWindow"), std::string::npos);
}

// A MIDI file shows its length in the player's line; without a sound font the line says why
// it cannot play.
TEST_F(MediaViewer, MidiShowsItsLength) {
    if (media::FindSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font is installed";
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    ASSERT_EQ(qztest::WritePythonMidi(dir.file("eight.mid"), 8).code, 0);
    ASSERT_EQ(load(dir.file("eight.mid")), S_OK);
    EXPECT_NE(line("mpMedia").find("stopped, position 0 of 4000 ms"), std::string::npos) << line("mpMedia");
    // cut short, it does not load
    std::ofstream(dir.file("cut.mid"), std::ios::binary) << "MThd" + std::string(3, '\0');
    EXPECT_EQ(load(dir.file("cut.mid")), E_UNEXPECTED);
}

TEST_F(MediaViewer, MidiWithoutASoundFontSaysWhyItCannotPlay) {
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    ASSERT_EQ(qztest::WritePythonMidi(dir.file("eight.mid"), 8).code, 0);
    HRESULT hr;
    {
        const qztest::EnvVar noFonts("XDG_DATA_DIRS", dir.file("nothing"));
        hr = load(dir.file("eight.mid"));
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_NE(line("mpMedia").find(media::SNoSoundFont), std::string::npos) << line("mpMedia");
}

// A wave file no decoder plays loads with its facts; the player's line and the form say why
// it cannot play, and Play on the bar leaves it stopped. A MIDI file whose track claims more
// than the file holds does not load.
TEST_F(MediaViewer, WhatCannotBePlayedSaysWhy) {
    const qztest::EnvVar sink("QZ_MEDIA_SINK", "fake");
    const std::string fmt = std::string("\0\0\1\0", 4) + Le32(8000) + Le32(8000) + std::string("\1\0\x08\0", 4);
    const std::string body = "WAVE" + std::string("fmt ") + Le32(16) + fmt + "data" + Le32(16000) + std::string(16000, '\0');
    std::ofstream(dir.file("tag0.wav"), std::ios::binary) << "RIFF" + Le32(uint32_t(body.size())) + body;
    ASSERT_EQ(load(dir.file("tag0.wav")), S_OK);
    EXPECT_NE(line("lblAudioTypeValue").find("\"Unknown, 8,000 Hz, 8 bits, Mono\""), std::string::npos)
        << line("lblAudioTypeValue");
    EXPECT_NE(line("lblMediaLengthValue").find("\"00:02.0\""), std::string::npos) << line("lblMediaLengthValue");
    const std::string player = line("mpMedia");
    ASSERT_EQ(player.find("stopped"), std::string::npos) << player;
    const std::string why = player.substr(player.find(") ") + 2);
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(line("lblProblem"), "    TLabel lblProblem (8,80,419,65) \"" + why + "\" WordWrap ShowAccelChar: off") << describe();
    // Painted: the label's place on the form holds text.
    int32_t w = 0, h = 0;
    ASSERT_EQ(view->GetFormSize(&w, &h), S_OK);
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(gdi::CaptureRgb(w, h, [&](gdi::HDC dc) { return SUCCEEDED(view->PaintTo(dc, 0, 0)); }, rgb));
    int dark = 0;
    for (int y = 33 + 80; y < 33 + 80 + 26; ++y)
        for (int x = 8; x < 8 + 419; ++x) dark += rgb[(size_t(y) * size_t(w) + size_t(x)) * 3] < 0x40;
    EXPECT_GT(dark, 50);
    // Play on the bar: stopped at once, with the reason.
    view->ClickAt(10, 16);
    EXPECT_EQ(line("mpMedia"), player);
    EXPECT_NE(line("lblProblem").find(why), std::string::npos);
    // A file that plays hides it again.
    ASSERT_EQ(load(wave("t.wav", 8000, 1, 1, 800)), S_OK);
    EXPECT_NE(line("lblProblem").find("hidden"), std::string::npos) << line("lblProblem");
    EXPECT_NE(line("mpMedia").find("stopped, position 0 of 100 ms"), std::string::npos) << line("mpMedia");

    ASSERT_EQ(qztest::WritePythonMidi(dir.file("song.mid"), 14).code, 0);
    std::ifstream in(dir.file("song.mid"), std::ios::binary);
    std::string midi((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    midi.resize(161);
    midi.replace(18, 4, "\xFF\xFF\xFF\xFF");
    std::ofstream(dir.file("lying.mid"), std::ios::binary) << midi;
    for (int run = 0; run < 5; ++run) EXPECT_EQ(load(dir.file("lying.mid")), E_UNEXPECTED) << run;
}
