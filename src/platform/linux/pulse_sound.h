// The sound device through a PulseAudio-protocol sound server (PulseAudio
// itself, or PipeWire's pulse server), the usual desktop's own. The server
// says which frame of the stream its sink has taken and when that frame
// plays; from those answers the renderer places each edge at its sample. An
// ALSA device without such a server is reached through PortAudio instead.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device_feed.h"

namespace taprix {

// The default sink of the running server (none is started for us).
// open_stream() says no_device when no server runs at all, not_playing when
// a server was reached but did not answer in time or its stream does not
// play.
std::unique_ptr<DeviceBackEnd> make_pulse_back_end();

// What answers at the session's PulseAudio-protocol socket (or PULSE_SERVER):
// nothing; a server that took the connection and says nothing within 2 s (a
// stopped one); PulseAudio (or any server elsewhere); PipeWire's pulse
// server on this machine, whose PipeWire its own streams reach.
enum class PulseServer { none, silent, pulseaudio, pipewire };
PulseServer ask_pulse_server();

// The server stamps its timing answers on the realtime clock, our stamps are
// monotonic: their difference, read as tightly as the calls allow (read
// again at every answer, in case the realtime clock was set).
int64_t realtime_minus_monotonic_ns() noexcept;

}  // namespace taprix
