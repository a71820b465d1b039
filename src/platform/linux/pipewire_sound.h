// The sound device through PipeWire's own stream, where a PipeWire daemon
// runs (the usual desktop's sound server today): timed by the graph's clock
// itself, which its pulse server's timing answers follow only coarsely.
#pragma once

#include <memory>

#include "platform/device_feed.h"

namespace taprix {

// open_stream() says no_device when no PipeWire daemon runs, not_playing
// when one took the connection but does not play the stream in time.
std::unique_ptr<DeviceBackEnd> make_pipewire_back_end();

}  // namespace taprix
