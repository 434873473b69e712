/*
 * Plays a media file in a player above a display area and, for CD tracks and wave files, shows
 * figures in small panels. LoadFile chooses the device type by the lower-cased extension, reopens
 * the player, lets InitStats fill the panel for that extension and centres the video panel. For a
 * .cda file, the track number read from its RIFF chunk positions the player, and TimerExecute,
 * also the timer's handler, shows elapsed and remaining time. A wave file gets its length and
 * format. A label repeats the player's problem text after each load and notification.
 */
#include "viewers/media/media_viewer.h"

#include <cstdio>
#include <map>

#include "platform/media/riff.h"
#include "viewer_framework/viewer_library.h"

namespace mediaviewer {

namespace {

const char* const sAvi = ".avi";
const char* const sCda = ".cda";
const char* const sWav = ".wav";
const char* const sMpg = ".mpg";
const char* const sMpeg = ".mpeg";
// Both fields take two digits, so minute 3 second 7 reads 03:07; the length format adds
// milliseconds after the point.
const char* const sTimeFormat = "%.2d:%.2d";
const char* const sLengthFormat = "%.2d:%.2d.%d";
const char* const sTrackNr = "Track nr:";
const char* const sTime = "Time:";
const char* const sRemaining = "Remaining:";
const char* const sNoCopyright = "No Copyright-info.";
const char* const sError = "Just an error, this should be trapped as E_UNEXPECTED";

// Names by wave format tag and by channel count; a value without a name fails the load.
const std::map<uint32_t, std::string>& FormatNames() {
    static const std::map<uint32_t, std::string> names{{0, "Unknown"}, {1, "PCM"}};
    return names;
}
const std::map<uint32_t, std::string>& ChannelNames() {
    static const std::map<uint32_t, std::string> names{{1, "Mono"}, {2, "Stereo"}};
    return names;
}

// Creates a control owned by the viewer, names it and places it in PARENT; the form's panels,
// player and labels are all built this way.
template <class T>
T* make(vf::TViewerControl* owner, vcl::TWinControl* parent, const char* name) {
    auto* c = new T(owner);
    c->SetName(name);
    c->SetParent(parent);
    return c;
}

vcl::TLabel* label(vf::TViewerControl* owner, vcl::TWinControl* parent, const char* name, const char* caption, int left,
                   int top) {
    auto* l = make<vcl::TLabel>(owner, parent, name);
    l->Caption = caption;
    // Value labels, placed right of the captions, get 220 pixels of width; captions at the left
    // edge get 90.
    l->SetBounds(left, top, left > 8 ? 220 : 90, 13);
    return l;
}

template <class... A>
std::string format(const char* f, A... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// Rounds down, also for negative values.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// Puts a comma before each group of three digits counted from the right. 44100 has five digits, so
// the comma goes before index 2, giving 44,100; 0 stays 0.
std::string FormatThousands(uint64_t value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

TQZMMViewerX::TQZMMViewerX() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::MM)) {
    Caption = "QZMMViewerX";
    Width = 435;
    Height = 300;
    Color = vcl::clBtnFace;
    pnlMedia = make<vcl::TPanel>(this, this, "pnlMedia");
    pnlMedia->Align = vcl::TAlign::alTop;
    pnlMedia->SetBounds(0, 0, Width, 33);
    mpMedia = make<media::TMediaPlayer>(this, pnlMedia, "mpMedia");
    mpMedia->SetBounds(4, 4, 253, 25);
    mpMedia->ShowHint = true;
    pnlDisplayHolder = make<vcl::TPanel>(this, this, "pnlDisplayHolder");
    pnlDisplayHolder->Align = vcl::TAlign::alClient;
    pnlDisplayHolder->SetBounds(0, 33, Width, Height - 33);
    pnlDisplay = make<vcl::TPanel>(this, pnlDisplayHolder, "pnlDisplay");
    pnlDisplay->SetVisible(false);
    // The player draws video into this panel, which stays hidden until CenterDisplay sizes and
    // shows it.
    mpMedia->Display = pnlDisplay;
    pnlCDStats = make<vcl::TPanel>(this, pnlDisplayHolder, "pnlCDStats");
    pnlCDStats->SetBounds(8, 8, 250, 65);
    pnlCDStats->SetVisible(false);
    lblTime = label(this, pnlCDStats, "lblTime", "Time: ", 8, 8);
    lblRemaining = label(this, pnlCDStats, "lblRemaining", "Remaining:", 8, 24);
    lblTrackNumber = label(this, pnlCDStats, "lblTrackNumber", "Track nr: ", 8, 40);
    lblTimeValue = label(this, pnlCDStats, "lblTimeValue", "", 100, 8);
    lblRemainingValue = label(this, pnlCDStats, "lblRemainingValue", "", 100, 24);
    lblTrackNrValue = label(this, pnlCDStats, "lblTrackNrValue", "", 100, 40);
    pnlWaveStats = make<vcl::TPanel>(this, pnlDisplayHolder, "pnlWaveStats");
    pnlWaveStats->SetBounds(8, 80, 330, 65);
    // Stays hidden until a wave file is loaded; InitWavStats then moves it into the CD panel's
    // place, keeping its own size.
    pnlWaveStats->SetVisible(false);
    lblCopyright = label(this, pnlWaveStats, "lblCopyright", "Copyright:", 8, 8);
    lblMediaLength = label(this, pnlWaveStats, "lblMediaLength", "Media length:", 8, 24);
    lblAudioType = label(this, pnlWaveStats, "lblAudioType", "Audio type:", 8, 40);
    lblCopyrightValue = label(this, pnlWaveStats, "lblCopyrightValue", "", 100, 8);
    lblMediaLengthValue = label(this, pnlWaveStats, "lblMediaLengthValue", "", 100, 24);
    lblAudioTypeValue = label(this, pnlWaveStats, "lblAudioTypeValue", "", 100, 40);
    // Why the player cannot play the file, on the form as well as in the player's line.
    lblProblem = make<vcl::TLabel>(this, pnlDisplayHolder, "lblProblem");
    lblProblem->WordWrap = true;
    lblProblem->ShowAccelChar = false;
    lblProblem->SetBounds(8, 80, Width - 16, 65);
    lblProblem->SetVisible(false);
    mpMedia->OnNotify = [this](rtl::TObject*) { ShowProblem(); };
}

void TQZMMViewerX::ShowProblem() {
    lblProblem->Caption = mpMedia->Problem();
    lblProblem->SetVisible(!lblProblem->Caption.empty());
}

void TQZMMViewerX::LoadFile(const std::string& fileName) {
    FExt = rtl::LowerCase(rtl::ExtractFileExt(fileName));
    mpMedia->FileName = fileName;
    if (FExt == sCda) {
        // Paths carry no drive letter here: the CD device is chosen by its type alone.
        mpMedia->DeviceType = media::TMPDeviceTypes::dtCDAudio;
        mpMedia->FileName.clear();
    } else {
        // A CD track loaded before must not leave the player on the CD device.
        mpMedia->DeviceType = media::TMPDeviceTypes::dtAutoSelect;
    }
    // Closing first lets Open start over with the new file name and device type. The problem text
    // is read here and again at the end, so the form shows something even when Open or the
    // statistics throw.
    mpMedia->Close();
    ShowProblem();
    mpMedia->Open();
    InitStats();
    // Runs for every file, not only video, after InitStats, which has already centred the display
    // once for .avi and .mpg.
    CenterDisplay(mpMedia->DisplayRect());
    ShowProblem();
}

void TQZMMViewerX::InitStats() {
    if (FExt == sCda) InitCDPlayer();
    else if (FExt == sWav) InitWavStats();
    else if (FExt == sAvi || FExt == sMpg || FExt == sMpeg) CenterDisplay(mpMedia->DisplayRect());
}

void TQZMMViewerX::CenterDisplay(const vcl::TRect& R) {
    int right = pnlDisplayHolder->Left + pnlDisplayHolder->Width;
    int bottom = pnlDisplayHolder->Top + pnlDisplayHolder->Height;
    // Centres the video rectangle in the holder, using its Right and Bottom as width and height.
    // With right 435 and a 640-wide video, FloorHalf(-205) gives -103 where plain division gives
    // -102, so the offset always rounds down.
    pnlDisplay->SetBounds(FloorHalf(right - R.Right), FloorHalf(bottom - R.Bottom), R.Right, R.Bottom);
    pnlDisplay->SetVisible(true);
}

// Every failure to get a CD track number ends here, as an MCI device error.
[[noreturn]] void TQZMMViewerX::Error() { throw media::EMCIDeviceError(sError); }

int TQZMMViewerX::GetTrackNumber() {
    std::string fmt;
    try {
        rtl::TFileStream f(FFileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        fmt = media::ReadRiffChunk(f, "CDDA", "fmt ");
    } catch (const rtl::Exception&) {
        Error();
    }
    // The track number is the chunk's third byte, so a shorter chunk counts as an error; the cast
    // keeps bytes above 127 positive.
    if (fmt.size() < 3) Error();
    return static_cast<uint8_t>(fmt[2]);
}

void TQZMMViewerX::InitCDPlayer() {
    pnlCDStats->SetVisible(true);
    lblTrackNumber->Caption = sTrackNr;
    lblTime->Caption = sTime;
    lblRemaining->Caption = sRemaining;
    if (!FTimer) {
        FTimer = new vcl::TTimer(this);
        FTimer->OnTimer = [this](rtl::TObject* s) { TimerExecute(s); };
    }
    // Whether it was playing is taken before the seek, so playback can be resumed after it.
    bool playing = mpMedia->Mode() == media::TMPModes::mpPlaying;
    // The position is in track/minute/second/frame form with the track in the low byte, so the
    // bare track number seeks to that track's start.
    mpMedia->SetPosition(uint32_t(GetTrackNumber()));
    TimerExecute(this);
    if (playing) mpMedia->Play();
}

void TQZMMViewerX::TimerExecute(rtl::TObject*) {
    // The track's length is fetched only when the track changes; FTrackNumber remembers the last
    // one.
    int track = int(mpMedia->Position() & 0xFF);
    if (track != FTrackNumber) {
        FTrackNumber = track;
        lblTrackNrValue->Caption = std::to_string(track);
        uint32_t len = mpMedia->TrackLength(track);
        // The track length comes as minutes in the low byte and seconds in the next byte: 0x0A05
        // is 5 min 10 s, which is 310 seconds.
        FTrackLength = int(len & 0xFF) * 60 + int(len >> 8 & 0xFF);
    }
    uint32_t pos = mpMedia->Position();
    int minutes = int(pos >> 8 & 0xFF), seconds = int(pos >> 16 & 0xFF);
    // Position 0x230403 is track 3 at 4 min 35 s, which is 275 seconds, so a 310-second track
    // shows 00:35 remaining.
    int remaining = FTrackLength - (minutes * 60 + seconds);
    lblTimeValue->Caption = format(sTimeFormat, minutes, seconds);
    lblRemainingValue->Caption = format(sTimeFormat, remaining / 60, remaining % 60);
}

void TQZMMViewerX::InitWavStats() {
    pnlWaveStats->SetBounds(pnlCDStats->Left, pnlCDStats->Top, pnlWaveStats->Width, pnlWaveStats->Height);
    pnlWaveStats->SetVisible(true);
    uint32_t len = mpMedia->TrackLength(1);
    // The length is read as milliseconds, so 65500 shows as 01:05.500.
    lblMediaLengthValue->Caption = format(sLengthFormat, int(len / 60000), int(len / 1000 % 60), int(len % 1000));
    lblCopyrightValue->Caption = sNoCopyright;
    lblAudioTypeValue->Caption = FormatAudioType(GetWaveInfo(media::MCI_WAVE_STATUS_FORMATTAG),
                                                 GetWaveInfo(media::MCI_WAVE_STATUS_SAMPLESPERSEC),
                                                 GetWaveInfo(media::MCI_WAVE_STATUS_CHANNELS),
                                                 GetWaveInfo(media::MCI_WAVE_STATUS_BITSPERSAMPLE));
}

uint32_t TQZMMViewerX::GetWaveInfo(uint32_t item) { return mpMedia->Status(item); }

std::string TQZMMViewerX::FormatAudioType(uint32_t formatTag, uint32_t samplesPerSec, uint32_t channels,
                                          uint32_t bitsPerSample) {
    auto tag = FormatNames().find(formatTag);
    auto chan = ChannelNames().find(channels);
    // Tag 1, 44100 samples per second, 2 channels and 16 bits give "PCM, 44,100 Hz, 16 bits,
    // Stereo".
    if (tag == FormatNames().end() || chan == ChannelNames().end()) throw rtl::EListError("List index out of bounds");
    return tag->second + ", " + FormatThousands(samplesPerSec) + " Hz, " + std::to_string(bitsPerSample) + " bits, " +
           chan->second;
}

}  // namespace mediaviewer

QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::MM), mediaviewer::TQZMMViewerX)
