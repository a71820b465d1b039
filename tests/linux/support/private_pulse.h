// A private, paced PulseAudio for measuring the sound device end to end: a
// null sink (paced by the system clock, unlike an ALSA null device) on its own
// socket, and parec recording the sink's monitor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace taprix::testing {

class PrivatePulse {
public:
    // Starts pulseaudio in `folder` and waits until `pactl info` answers.
    // On failure started() is false and problem() says why.
    explicit PrivatePulse(const std::filesystem::path& folder, int sample_rate = 48000);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }
    // For PULSE_SERVER: what the ALSA pulse plugin and parec connect to.
    std::string server() const { return "unix:" + (folder_ / "socket").string(); }
    void stop();
    // SIGSTOP and SIGCONT: a server that keeps its socket and answers nothing
    // meanwhile (a suspended session's).
    void freeze();
    void thaw();

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string problem_;
};

// parec on the null sink's monitor, raw 16-bit mono, into a file.
class MonitorRecording {
public:
    MonitorRecording(const std::string& server, const std::filesystem::path& file, int sample_rate = 48000);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // Waits (up to timeout) until the first recorded data reaches the file.
    bool wait_for_data(int64_t timeout_ns);
    // Waits (up to timeout) until something not silent has been recorded.
    bool wait_for_sound(int64_t timeout_ns);
    // Ends parec and returns what it recorded.
    std::vector<int16_t> finish();

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

}  // namespace taprix::testing
