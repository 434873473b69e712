// The class library's media player over a small MCI-like device layer. Devices are made by a
// replaceable factory: wave files are read by our own code, a CD device reports that it is
// not ready on a machine without a drive, and tests install scripted devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/graphics/graphics.h"

namespace media {

RTL_EXCEPTION(EMCIDeviceError, rtl::Exception);

inline constexpr const char* SDeviceNotReady = "The device is not ready.";
inline constexpr const char* SCannotOpen = "The specified file cannot be played on the specified MCI device.";

enum class TMPDeviceTypes { dtAutoSelect, dtAVIVideo, dtCDAudio, dtDAT, dtDigitalVideo, dtMMMovie, dtOther, dtOverlay,
                            dtScanner, dtSequencer, dtVCR, dtVideodisc, dtWaveAudio };
// The buttons of the player's bar, left to right.
enum class TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
inline constexpr int kMPButtonCount = 9;
enum class TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };
enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Wave-audio status items.
enum : uint32_t {
    MCI_WAVE_STATUS_FORMATTAG = 0x4001,
    MCI_WAVE_STATUS_CHANNELS = 0x4002,
    MCI_WAVE_STATUS_SAMPLESPERSEC = 0x4003,
    MCI_WAVE_STATUS_BITSPERSAMPLE = 0x4006,
};

// One decoded picture: rows of 32-bit pixels (blue, green, red, unused), top row first.
struct TVideoFrame {
    int Width = 0, Height = 0, Stride = 0;
    const uint8_t* Bits = nullptr;
    int64_t TimeMs = -1;  // its time in the stream; -1 when unknown
};

// One open device. Positions and lengths are in the device's time format: milliseconds for
// wave audio; track/minute/second/frame (positions) and minute/second/frame (track lengths),
// packed one byte each from the low byte up, for CD audio.
class TMCIDevice {
public:
    virtual ~TMCIDevice() = default;
    virtual uint32_t Length() = 0;
    virtual uint32_t TrackLength(int track) = 0;
    virtual uint32_t Position() = 0;
    virtual void SetPosition(uint32_t value) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual TMPModes Mode() = 0;
    // Natural size of the video, left and top at 0; empty without video.
    virtual vcl::TRect DisplayRect() = 0;
    // EMCIDeviceError for an item the device does not know.
    virtual uint32_t Status(uint32_t item) = 0;
    // Called on the UI thread when playing reached the end (false) or failed (true).
    virtual void SetOnEnd(std::function<void(bool)> /*onEnd*/) {}
    // The picture due now (after opening, the first one); none without video.
    virtual std::shared_ptr<const TVideoFrame> Frame() { return nullptr; }
    // Why the device cannot play what it opened; empty when it can.
    virtual std::string Problem() { return {}; }
};

using TDeviceFactory = std::function<std::unique_ptr<TMCIDevice>(TMPDeviceTypes type, const std::string& fileName)>;
// Replaces the factory (an empty one restores the platform's); returns the previous one.
TDeviceFactory SetDeviceFactory(TDeviceFactory factory);
// The platform's devices: wave audio from the file's header (played through GStreamer),
// CD audio not ready, MIDI sequences through GStreamer's synthesiser; anything else
// GStreamer can read.
std::unique_ptr<TMCIDevice> OpenPlatformDevice(TMPDeviceTypes type, const std::string& fileName);

class TMediaPlayer : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    std::string ClassName() const override { return "TMediaPlayer"; }

    std::string FileName;
    TMPDeviceTypes DeviceType = TMPDeviceTypes::dtAutoSelect;
    // Where the video is shown: the player puts a window of the device's own into it,
    // which paints the picture due.
    vcl::TWinControl* Display = nullptr;
    bool ShowHint = false;
    // Fired on the UI thread when playing ends, NotifyValue telling how.
    rtl::TNotifyEvent OnNotify;
    TMPNotifyValues NotifyValue = TMPNotifyValues::nvSuccessful;

    // Closes the device open before; EMCIDeviceError when the new one cannot be opened.
    void Open();
    void Close();
    bool IsOpen() const { return FDevice != nullptr; }
    // A device that cannot play (Problem says why) stays stopped and notifies a failure.
    void Play();
    void Pause();
    void Stop();
    TMPModes Mode();
    uint32_t Length();
    uint32_t TrackLength(int track);
    uint32_t Position();
    void SetPosition(uint32_t value);
    vcl::TRect DisplayRect();
    // The open device's picture due now; none without video.
    std::shared_ptr<const TVideoFrame> Frame();
    // Why the open device cannot play its file; empty when it can.
    std::string Problem();
    // Sends a status command for the item to the open device.
    uint32_t Status(uint32_t item);

    // What a button of the bar does: play, pause (or resume), stop, to the end or the start,
    // a tenth of the length forward or back; record and eject do nothing on these devices.
    // Nothing happens while no device is open.
    void ClickButton(TMPBtnType button);
    // A click on the bar presses the button under it.
    void ClickAt(int X, int Y) override;
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

private:
    TMCIDevice& device();
    void AttachDisplay();
    void Notify(TMPNotifyValues value);
    // Shared with the display's video window, which must not outlive its use.
    std::shared_ptr<TMCIDevice> FDevice;
};

}  // namespace media
