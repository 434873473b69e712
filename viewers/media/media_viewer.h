// The multimedia viewer: a media player with its button bar, video centred in a display
// panel, panels of facts for CD tracks and wave files, and why a file cannot be played.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/mplayer.h"
#include "platform/vcl/forms.h"
#include "platform/rtl/threads.h"
#include "viewer_framework/viewer_control.h"

namespace mediaviewer {

class TQZMMViewerX : public vf::TViewerControl {
public:
    TQZMMViewerX();

    void LoadFile(const std::string& fileName) override;

    void InitStats();
    void InitCDPlayer();
    void InitWavStats();
    void TimerExecute(rtl::TObject* Sender);
    void CenterDisplay(const vcl::TRect& R);
    int GetTrackNumber();
    uint32_t GetWaveInfo(uint32_t item);
    std::string FormatAudioType(uint32_t formatTag, uint32_t samplesPerSec, uint32_t channels, uint32_t bitsPerSample);
    [[noreturn]] void Error();
    // Shows the player's Problem in lblProblem, or hides it.
    void ShowProblem();

    std::string FExt;
    vcl::TTimer* FTimer = nullptr;
    int FTrackLength = 0;
    int FTrackNumber = 0;

    vcl::TPanel* pnlMedia;
    media::TMediaPlayer* mpMedia;
    vcl::TPanel* pnlDisplayHolder;
    vcl::TPanel* pnlDisplay;
    vcl::TPanel* pnlCDStats;
    vcl::TLabel* lblTime;
    vcl::TLabel* lblRemaining;
    vcl::TLabel* lblTrackNumber;
    vcl::TLabel* lblTimeValue;
    vcl::TLabel* lblRemainingValue;
    vcl::TLabel* lblTrackNrValue;
    vcl::TPanel* pnlWaveStats;
    vcl::TLabel* lblCopyright;
    vcl::TLabel* lblMediaLength;
    vcl::TLabel* lblAudioType;
    vcl::TLabel* lblCopyrightValue;
    vcl::TLabel* lblMediaLengthValue;
    vcl::TLabel* lblAudioTypeValue;
    vcl::TLabel* lblProblem;
};

// "%.0n": the number with thousands separators and no decimals.
std::string FormatThousands(uint64_t value);

}  // namespace mediaviewer
