// TAPRIX_AUDIO=auto on Linux: PipeWire's own stream where PipeWire runs
// (pipewire_sound.cpp), else the session's sound server (pulse_sound.cpp),
// else ALSA's default device through PortAudio (portaudio_sound.cpp),
// opened and looked after by FeedSoundOutput beside the program.
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cstdint>

#include "platform/device_feed.h"
#include "platform/linux/pipewire_sound.h"
#include "platform/linux/portaudio_sound.h"
#include "platform/linux/pulse_sound.h"
#include "platform/linux/quiet_stderr.h"
#include "platform/system.h"

namespace taprix {

namespace {

std::atomic<int> own_stderr{STDERR_FILENO};

// The routes to the sound device, the best timed first: where PipeWire
// runs (as the session's sound server, or with no pulse server beside it),
// a stream of its own, timed by its graph's clock; else the session's
// PulseAudio-protocol server (PulseAudio, or PipeWire's pulse server where
// PipeWire's own stream does not play), timed by its sink's answers; ALSA's
// default device through PortAudio only where no server runs at all. A
// server that took the connection and does not answer is not passed by:
// ALSA's default reaches it too (through ALSA's pulse plugin, which then
// waits without limit).
class LinuxSoundDevice final : public DeviceBackEnd {
public:
    Opened open_stream(DeviceFeeds& feeds, std::string& error) override {
        const int64_t now = monotonic_ns();
        if (server_retry_.due(now)) {
            const Opened opened = open_server_route(feeds, error);
            if (opened == Opened::playing) return opened;
            server_retry_.failed(now);
            if (!no_server_) return opened;
        }
        if (no_server_ && alsa_retry_.due(now)) {
            const Opened opened = alsa_->open_stream(feeds, error);
            if (opened == Opened::playing) return playing(alsa_.get());
            alsa_retry_.failed(now);
            return opened;
        }
        return Opened::no_device;
    }
    bool stream_lost() override { return route_ == nullptr || route_->stream_lost(); }
    void close_stream() override {
        if (route_ != nullptr) route_->close_stream();
        route_ = nullptr;
    }

private:
    Opened open_server_route(DeviceFeeds& feeds, std::string& error) {
        no_server_ = false;
        const PulseServer server = ask_pulse_server();
        if (server == PulseServer::silent) {
            error = "taprix: the sound server does not answer; running silent";
            return Opened::not_playing;
        }
        if (server != PulseServer::none) feeds.answered();
        if (server == PulseServer::pipewire || server == PulseServer::none) {
            const Opened opened = pipewire_->open_stream(feeds, error);
            if (opened == Opened::playing) return playing(pipewire_.get());
            if (server == PulseServer::none) {
                no_server_ = opened == Opened::no_device;
                return opened;
            }
            error.clear();  // PipeWire's pulse server may still play
        }
        const Opened opened = pulse_->open_stream(feeds, error);
        if (opened == Opened::playing) return playing(pulse_.get());
        return opened == Opened::no_device ? Opened::not_playing : opened;
    }

    Opened playing(DeviceBackEnd* route) {
        route_ = route;
        server_retry_.found();
        alsa_retry_.found();
        return Opened::playing;
    }

    std::unique_ptr<DeviceBackEnd> pipewire_ = make_pipewire_back_end();
    std::unique_ptr<DeviceBackEnd> pulse_ = make_pulse_back_end();
    std::unique_ptr<DeviceBackEnd> alsa_ = make_portaudio_back_end();
    RetrySchedule server_retry_{false};
    RetrySchedule alsa_retry_{true};
    bool no_server_ = true;           // the last look found no server at all
    DeviceBackEnd* route_ = nullptr;  // the one that plays
};

}  // namespace

void send_library_output_away() {
    static bool sent = false;
    if (sent) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (null < 0 || kept < 0) {
        if (null >= 0) ::close(null);
        if (kept >= 0) ::close(kept);
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(kept)));
#endif
    own_stderr.store(kept);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    sent = true;
}

int own_error_output() { return own_stderr.load(); }

std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error) {
    send_library_output_away();
    auto sound = std::make_unique<FeedSoundOutput>(std::make_unique<LinuxSoundDevice>(), style, clock_family);
    if (!sound->open(error)) return nullptr;
    return sound;
}

}  // namespace taprix
