// The default sound device through PortAudio's ALSA host API: the route where
// no sound server runs (ALSA's interpolated delay through a server's plugin
// wanders too much to place edges to the sample).
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace taprix {

// nullptr with `error` set when no device opens and plays.
std::unique_ptr<SoundOutput> open_portaudio_sound(const ToneStyle& style, int clock_family, std::string& error);

}  // namespace taprix
