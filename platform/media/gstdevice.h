// A media device over GStreamer: any file a playbin can decode, played with its audio on the
// machine's sound output (or a fake sink where there is none, and always when
// QZ_MEDIA_SINK=fake) and its video pictures kept for the player's display; MIDI files
// through GStreamer's MIDI parser and software synthesiser with a General MIDI sound font.
// GStreamer and its plug-ins are loaded with the first file opened.
#pragma once

#include <memory>
#include <string>

#include "platform/media/mplayer.h"

namespace media {

inline constexpr const char* SNoMidiSynthesizer =
    "MIDI cannot be played: GStreamer's MIDI parser and synthesiser (midiparse, fluiddec) are not installed";
inline constexpr const char* SNoSoundFont =
    "MIDI cannot be played: no General MIDI sound font (.sf2 or .sf3 under /usr/share/sounds) is installed";

// Opens the file paused at its start; EMCIDeviceError SCannotOpen when GStreamer cannot read it,
// with the decoder's reason in why where it gave one.
std::unique_ptr<TMCIDevice> OpenGstDevice(const std::string& fileName, std::string* why = nullptr);
// Opens a MIDI file paused at its start. Where the synthesiser or a sound font is missing,
// the device opens all the same and tells why it cannot play (Problem).
std::unique_ptr<TMCIDevice> OpenMidiDevice(const std::string& fileName);
// The sound font the synthesiser plays with: the system's default General MIDI font, else
// the first one found in the sound-font folders of $XDG_DATA_DIRS; empty when none.
std::string FindSoundFont();

}  // namespace media
