// The default sound device through PortAudio's ALSA host API: the route where
// no sound server runs (ALSA's interpolated delay through a server's plugin
// wanders too much to place edges to the sample).
#pragma once

#include <memory>

#include "platform/device_feed.h"

namespace taprix {

// open_stream() says no_device when ALSA has no default output device,
// not_playing (with its line) when it has one that does not play.
std::unique_ptr<DeviceBackEnd> make_portaudio_back_end();

}  // namespace taprix
