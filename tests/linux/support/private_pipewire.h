// A private PipeWire for measuring the sound device end to end, as most
// desktops run it today: pipewire, its session manager WirePlumber (and the
// D-Bus session that needs) and its pulse server, on sockets in a folder of
// their own, with a 48 kHz mono null sink "measure" as the default sink
// (recorded from its monitor by MonitorRecording through the pulse server).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace taprix::testing {

class PrivatePipeWire {
public:
    // Starts the four in `folder` and waits until the sink is there; on
    // failure started() is false and problem() says why.
    explicit PrivatePipeWire(const std::filesystem::path& folder);
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    bool started() const { return started_; }
    const std::string& problem() const { return problem_; }
    // XDG_RUNTIME_DIR for a client of PipeWire's own (its socket is there).
    std::string runtime_folder() const { return (folder_ / "run").string(); }
    // For PULSE_SERVER: PipeWire's pulse server.
    std::string server() const { return "unix:" + (folder_ / "run" / "pulse" / "native").string(); }
    void stop();

private:
    std::filesystem::path folder_;
    std::vector<pid_t> pids_;  // in the order they started
    bool started_ = false;
    std::string problem_;
};

}  // namespace taprix::testing
