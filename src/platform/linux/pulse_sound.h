// The sound device through a PulseAudio-protocol sound server (PulseAudio
// itself, or PipeWire's pulse server), the usual desktop's own. The server
// says which frame of the stream its sink has taken and when that frame
// plays; from those answers the renderer places each edge at its sample. An
// ALSA device without such a server is reached through PortAudio instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace taprix {

// The default sink of the running server, or nullptr when no server answers
// (none is started for us). `error` is set only when a server answered but
// its stream could not be played.
std::unique_ptr<SoundOutput> open_pulse_sound(const ToneStyle& style, int clock_family, std::string& error);

// The server stamps its timing answers on the realtime clock, our stamps are
// monotonic: their difference, read as tightly as the calls allow (read
// again at every answer, in case the realtime clock was set).
int64_t realtime_minus_monotonic_ns() noexcept;

}  // namespace taprix
