/*
 * Opens the device a media player plays through and passes the player's calls on to it.
 * OpenPlatformDevice chooses by device type and file extension: CD audio is refused, wave files
 * take their format and length from their own header and wrap a GStreamer player when one opens,
 * MIDI files go to the MIDI device, and anything else goes to GStreamer. A factory set with
 * SetDeviceFactory replaces that choice for every later Open. Open closes any earlier device,
 * routes the device's end-of-play calls to Notify, then fits a video window on the Display or
 * removes it when there is no picture. Most player calls throw through device() while nothing is
 * open, but Mode, Frame, Problem and DescribeState answer without a device.
 */
#include "platform/media/mplayer.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/media/gstdevice.h"
#include "platform/media/riff.h"

namespace media {

namespace {

// A function-local static, so the factory exists by its first use wherever that comes from; it
// stays empty until SetDeviceFactory gives one.
TDeviceFactory& Factory() {
    static TDeviceFactory factory;
    return factory;
}

// Wave audio: format and length from the file's own header; played through GStreamer when
// it reads the file, otherwise it says why it cannot play.
class TWaveDevice : public TMCIDevice {
public:
    TWaveDevice(const TWaveInfo& info, std::unique_ptr<TMCIDevice> player, std::string why)
        : FInfo(info), FPlayer(std::move(player)), FWhy(std::move(why)) {
        // With neither a player nor a reason, the reason becomes SCannotOpen, so Problem is not
        // empty for a device that cannot play.
        if (!FPlayer && FWhy.empty()) FWhy = SCannotOpen;
    }
    // LengthMs is 64-bit; it is capped at UINT32_MAX ms rather than allowed to wrap when cast.
    uint32_t Length() override { return uint32_t(std::min<uint64_t>(FInfo.LengthMs, UINT32_MAX)); }
    uint32_t TrackLength(int) override { return Length(); }
    // The player's position is capped at the header's length so both agree; without a player, the
    // last value given to SetPosition is reported.
    uint32_t Position() override { return FPlayer ? std::min(FPlayer->Position(), Length()) : FPosition; }
    void SetPosition(uint32_t value) override {
        // Clamped before it is stored or passed on: 90000 on a 60000 ms file becomes 60000.
        FPosition = std::min(value, Length());
        if (FPlayer) FPlayer->SetPosition(FPosition);
    }
    // Without a player nothing plays: the player reports the Problem.
    void Play() override {
        if (FPlayer) FPlayer->Play();
    }
    void Pause() override {
        if (FPlayer) FPlayer->Pause();
    }
    void Stop() override {
        if (FPlayer) FPlayer->Stop();
    }
    TMPModes Mode() override { return FPlayer ? FPlayer->Mode() : TMPModes::mpStopped; }
    std::string Problem() override { return FPlayer ? FPlayer->Problem() : FWhy; }
    void SetOnEnd(std::function<void(bool)> onEnd) override {
        if (FPlayer) FPlayer->SetOnEnd(std::move(onEnd));
    }
    vcl::TRect DisplayRect() override { return {}; }
    // Answered from the header alone, so these queries work even when no player opened; any other
    // item throws.
    uint32_t Status(uint32_t item) override {
        switch (item) {
            case MCI_WAVE_STATUS_FORMATTAG: return FInfo.FormatTag;
            case MCI_WAVE_STATUS_CHANNELS: return FInfo.Channels;
            case MCI_WAVE_STATUS_SAMPLESPERSEC: return FInfo.SamplesPerSec;
            case MCI_WAVE_STATUS_BITSPERSAMPLE: return FInfo.BitsPerSample;
            default: throw EMCIDeviceError("The specified parameter is out of range for the specified command.");
        }
    }

private:
    TWaveInfo FInfo;
    std::unique_ptr<TMCIDevice> FPlayer;
    std::string FWhy;  // why there is no player
    uint32_t FPosition = 0;
};

// The window a device shows its video in, inside the player's display: it paints the
// picture due at its own size from its top-left corner.
class TMCIVideoWindow : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    std::string ClassName() const override { return "TMCIVideoWindow"; }
    // Weak, so the window never keeps a closed device alive: after Close the lock fails and
    // nothing is painted.
    std::weak_ptr<TMCIDevice> Device;

    // The source and destination sizes are equal, so the frame is copied one to one as a 32-bit
    // bitmap with no scaling.
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override {
        std::shared_ptr<const TVideoFrame> f = frame();
        if (!f || !Canvas.Handle()) return;
        gdi::BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        info.bmiHeader.biWidth = f->Width;
        info.bmiHeader.biHeight = -f->Height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = gdi::BI_RGB;
        gdi::StretchDIBits(Canvas.Handle(), X, Y, f->Width, f->Height, 0, 0, f->Width, f->Height, f->Bits, &info,
                           gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    }
    std::string DescribeState() const override {
        std::shared_ptr<const TVideoFrame> f = frame();
        if (!f) return "no picture";
        return "picture " + std::to_string(f->Width) + "x" + std::to_string(f->Height) +
               (f->TimeMs >= 0 ? " at " + std::to_string(f->TimeMs) + " ms" : std::string());
    }

private:
    // Locks the device only for the length of one call and returns null for any frame PaintTo
    // cannot draw as it stands.
    std::shared_ptr<const TVideoFrame> frame() const {
        std::shared_ptr<TMCIDevice> device = Device.lock();
        if (!device) return nullptr;
        std::shared_ptr<const TVideoFrame> f = device->Frame();
        // Only whole pictures in rows of the bitmap's own stride are drawn.
        if (!f || !f->Bits || f->Width <= 0 || f->Height <= 0 || f->Stride != f->Width * 4) return nullptr;
        return f;
    }
};

// Lower-cased so that "Song.MID" matches ".mid"; the comparisons below expect the dot.
std::string LowerExt(const std::string& fileName) { return rtl::LowerCase(rtl::ExtractFileExt(fileName)); }

}  // namespace

// Hands back the old factory so a caller can restore it; an empty factory brings back
// OpenPlatformDevice.
TDeviceFactory SetDeviceFactory(TDeviceFactory factory) {
    TDeviceFactory old = std::move(Factory());
    Factory() = std::move(factory);
    return old;
}

std::unique_ptr<TMCIDevice> OpenPlatformDevice(TMPDeviceTypes type, const std::string& fileName) {
    std::string ext = LowerExt(fileName);
    // ".cda" is refused whatever type is asked for.
    if (type == TMPDeviceTypes::dtCDAudio || ext == ".cda") throw EMCIDeviceError(SDeviceNotReady);
    // The type decides first: dtWaveAudio reads any file as wave, and ".wav" only selects wave
    // under dtAutoSelect.
    if (type == TMPDeviceTypes::dtWaveAudio || (type == TMPDeviceTypes::dtAutoSelect && ext == ".wav")) {
        TWaveInfo info;
        try {
            info = ReadWaveInfo(fileName);
        } catch (const rtl::Exception&) {
            // A header that cannot be read fails the whole open; a player that cannot open does
            // not.
            throw EMCIDeviceError(SCannotOpen);
        }
        std::unique_ptr<TMCIDevice> player;
        std::string why;
        try {
            player = OpenGstDevice(fileName, &why);
        } catch (const rtl::Exception&) {
            // A header we read but no decoder plays (format tag 0, say): shown, not played.
        }
        return std::make_unique<TWaveDevice>(info, std::move(player), why);
    }
    if (type == TMPDeviceTypes::dtSequencer || (type == TMPDeviceTypes::dtAutoSelect && (ext == ".mid" || ext == ".midi")))
        return OpenMidiDevice(fileName);
    return OpenGstDevice(fileName);
}

void TMediaPlayer::Open() {
    // Closing first means an Open that throws leaves the player closed rather than holding the old
    // device.
    Close();
    std::unique_ptr<TMCIDevice> opened = Factory() ? Factory()(DeviceType, FileName) : OpenPlatformDevice(DeviceType, FileName);
    // A factory that returns null counts as a failed open.
    if (!opened) throw EMCIDeviceError(SCannotOpen);
    FDevice = std::move(opened);
    // The device goes with the player, and its calls with it.
    FDevice->SetOnEnd([this](bool failed) { Notify(failed ? TMPNotifyValues::nvFailure : TMPNotifyValues::nvSuccessful); });
    // Called only after FDevice is set, since it reads DisplayRect and hands FDevice to the
    // window.
    AttachDisplay();
}

void TMediaPlayer::AttachDisplay() {
    if (!Display) return;
    TMCIVideoWindow* window = nullptr;
    // The first window already on the display is reused, so opening again does not stack windows.
    for (int i = 0; i < Display->ControlCount() && !window; ++i) window = dynamic_cast<TMCIVideoWindow*>(Display->Controls(i));
    const vcl::TRect r = FDevice->DisplayRect();
    if (r.Right - r.Left <= 0 || r.Bottom - r.Top <= 0) {
        // Sound alone: nothing to show.
        delete window;
        return;
    }
    if (!window) {
        // Owned by the player and placed on the display: whichever goes first takes it along.
        window = new TMCIVideoWindow(this);
        window->SetParent(Display);
    }
    window->Device = FDevice;
    // Sized to the device's picture and always placed at the display's top-left corner, whatever
    // r.Left and r.Top say.
    window->SetBounds(0, 0, r.Right - r.Left, r.Bottom - r.Top);
}

void TMediaPlayer::Close() { FDevice.reset(); }

TMCIDevice& TMediaPlayer::device() {
    if (!FDevice) throw EMCIDeviceError("The specified device is not open or is not recognized by MCI.");
    return *FDevice;
}

void TMediaPlayer::Notify(TMPNotifyValues value) {
    NotifyValue = value;
    if (OnNotify) OnNotify(this);
}

void TMediaPlayer::Play() {
    TMCIDevice& d = device();
    // What cannot be played fails at once, as a play that failed, rather than seem to play.
    if (!d.Problem().empty()) {
        d.Stop();
        Notify(TMPNotifyValues::nvFailure);
        return;
    }
    d.Play();
}
void TMediaPlayer::Pause() { device().Pause(); }
void TMediaPlayer::Stop() { device().Stop(); }
TMPModes TMediaPlayer::Mode() { return FDevice ? FDevice->Mode() : TMPModes::mpNotReady; }
uint32_t TMediaPlayer::Length() { return device().Length(); }
uint32_t TMediaPlayer::TrackLength(int track) { return device().TrackLength(track); }
uint32_t TMediaPlayer::Position() { return device().Position(); }
void TMediaPlayer::SetPosition(uint32_t value) { device().SetPosition(value); }
vcl::TRect TMediaPlayer::DisplayRect() { return device().DisplayRect(); }
uint32_t TMediaPlayer::Status(uint32_t item) { return device().Status(item); }
std::shared_ptr<const TVideoFrame> TMediaPlayer::Frame() { return FDevice ? FDevice->Frame() : nullptr; }
std::string TMediaPlayer::Problem() { return FDevice ? FDevice->Problem() : std::string(); }

void TMediaPlayer::ClickButton(TMPBtnType button) {
    if (!FDevice) return;
    // Step and back move a tenth of the length: 60000 ms gives 6000 ms. The length is read once,
    // before any button acts.
    uint32_t step = FDevice->Length() / 10;
    switch (button) {
    case TMPBtnType::btPlay: Play(); break;
    // The pause button toggles: paused resumes play, any other mode pauses.
    case TMPBtnType::btPause: Mode() == TMPModes::mpPaused ? Play() : Pause(); break;
    case TMPBtnType::btStop: Stop(); break;
    case TMPBtnType::btNext: SetPosition(Length()); break;
    case TMPBtnType::btPrev: SetPosition(0); break;
    // The step is cut to the room left below UINT32_MAX so the sum cannot wrap; back stops at 0
    // the same way.
    case TMPBtnType::btStep: SetPosition(Position() + std::min(step, UINT32_MAX - Position())); break;
    case TMPBtnType::btBack: SetPosition(Position() - std::min(step, Position())); break;
    case TMPBtnType::btRecord:
    case TMPBtnType::btEject: break;
    }
}

void TMediaPlayer::ClickAt(int X, int Y) {
    if (X < 0 || Y < 0 || X >= Width || Y >= Height || Width <= 0) return;
    // Integer division maps X to a button: with 9 buttons over a Width of 180, X = 45 gives 45 * 9
    // / 180 = 2. The min keeps rounding off the end.
    ClickButton(TMPBtnType(std::min(kMPButtonCount - 1, X * kMPButtonCount / Width)));
}

void TMediaPlayer::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    // Each button: a raised face with its glyph built of bars (triangles as stepped bars).
    const bool open = FDevice != nullptr;
    for (int i = 0; i < kMPButtonCount; ++i) {
        // Edges come from integer division, so widths differ by at most one pixel and the last
        // button ends exactly at X + Width.
        int l = X + i * Width / kMPButtonCount, r = X + (i + 1) * Width / kMPButtonCount;
        Canvas.Brush.Clear = false;
        Canvas.Brush.Color = 0x808080;
        Canvas.FillRect({l, Y, r, Y + Height});
        Canvas.Brush.Color = 0xF0F0F0;
        Canvas.FillRect({l, Y, r - 1, Y + Height - 1});
        Canvas.Brush.Color = 0xD4D0C8;
        Canvas.FillRect({l + 1, Y + 1, r - 1, Y + Height - 1});
        // Glyphs past the seventh stay gray, as do all glyphs while no device is open.
        Canvas.Brush.Color = open && i < 7 ? 0x000000 : 0x808080;
        int cx = (l + r) / 2, cy = Y + Height / 2;
        auto bar = [&](int x0, int y0, int x1, int y1) { Canvas.FillRect({x0, y0, x1, y1}); };
        // Draws w one-pixel columns whose half-height shrinks by one each: with w = 6 the heights
        // run 12, 10 … 2. The tallest column sits at x0 when right is true.
        auto triangle = [&](int x0, int w, bool right) {
            for (int k = 0; k < w; ++k) {
                int x = right ? x0 + k : x0 + w - 1 - k;
                bar(x, cy - (w - k), x + 1, cy + (w - k));
            }
        };
        switch (TMPBtnType(i)) {
        case TMPBtnType::btPlay: triangle(cx - 3, 6, true); break;
        case TMPBtnType::btPause: bar(cx - 4, cy - 5, cx - 1, cy + 5), bar(cx + 1, cy - 5, cx + 4, cy + 5); break;
        case TMPBtnType::btStop: bar(cx - 4, cy - 4, cx + 4, cy + 4); break;
        case TMPBtnType::btNext: triangle(cx - 4, 5, true), bar(cx + 2, cy - 5, cx + 4, cy + 5); break;
        case TMPBtnType::btPrev: bar(cx - 4, cy - 5, cx - 2, cy + 5), triangle(cx - 1, 5, false); break;
        case TMPBtnType::btStep: triangle(cx - 5, 4, true), triangle(cx, 4, true); break;
        case TMPBtnType::btBack: triangle(cx - 4, 4, false), triangle(cx + 1, 4, false); break;
        case TMPBtnType::btRecord: bar(cx - 3, cy - 3, cx + 3, cy + 3); break;
        case TMPBtnType::btEject: bar(cx - 5, cy + 2, cx + 5, cy + 4), bar(cx - 4, cy - 3, cx + 4, cy); break;
        }
    }
}

std::string TMediaPlayer::DescribeState() const {
    if (!FDevice) return "not open";
    // A Problem takes the place of the mode line, so the state shows why nothing plays.
    if (std::string why = FDevice->Problem(); !why.empty()) return why;
    // Indexed by the TMPModes value, so this order must follow that enumeration.
    static const char* const modes[] = {"not ready", "stopped", "playing", "recording", "seeking", "paused", "open"};
    return std::string(modes[int(FDevice->Mode())]) + ", position " + std::to_string(FDevice->Position()) + " of " +
           std::to_string(FDevice->Length()) + " ms";
}

}  // namespace media
