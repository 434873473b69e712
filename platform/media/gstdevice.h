// A media device over GStreamer: any file a playbin can decode, played with its audio on the
// machine's sound output (or a fake sink where there is none, and always when
// QZ_MEDIA_SINK=fake) and its video on a fake sink, since forms are not shown on a screen.
#pragma once

#include <memory>
#include <string>

#include "platform/media/mplayer.h"

namespace media {

// Opens the file paused at its start; EMCIDeviceError SCannotOpen when GStreamer cannot read it.
std::unique_ptr<TMCIDevice> OpenGstDevice(const std::string& fileName);

}  // namespace media
