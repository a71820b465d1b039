// What a PulseAudio sink plays, and when. A recording of the sink's monitor
// gives the samples; the sink's own clock gives their times. A null sink does
// not run at exactly its nominal rate (it counts each block it consumes in
// whole microseconds, so it runs some 30 to 300 ppm fast, changing with the
// sizes of the blocks), so a recording's sample count is no clock of its own.
// A silent playback stream into the same sink asks the server, every few
// milliseconds, which of its bytes the sink has taken and when they play; a
// click in that stream marks one of them in the recording, which ties every
// recorded sample to the monotonic time at which the sink plays it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taprix::bench {

struct SinkClockPoint {
    int64_t byte = 0;      // of the observer's stream, taken by the sink
    double play_ns = 0;    // monotonic time at which that byte plays
};

struct SinkRecording {
    std::vector<int16_t> samples;  // the monitor, 16-bit mono at the sink's rate
    std::vector<SinkClockPoint> clock;
    int sample_rate = 0;
    // The clicks: where each lies in the observer's stream and in the recording.
    std::vector<int64_t> click_bytes;
    std::vector<int64_t> click_samples;
    int64_t holes = 0;       // the recording lost data
    int64_t underflows = 0;  // the observer's stream ran dry
    std::string problem;     // why the times cannot be trusted; empty when they can

    // Monotonic ns at which a recorded sample (fractional) played; NaN when unknown.
    double play_time_of(double sample) const;
    // The sink's rate against the monotonic clock over the whole recording, ppm.
    double rate_ppm() const;
};

class SinkObserver {
public:
    // Connects to `server` and starts both streams on the sink (and its monitor).
    SinkObserver(const std::string& server, const std::string& sink, int sample_rate = 48000);
    ~SinkObserver();
    SinkObserver(const SinkObserver&) = delete;
    SinkObserver& operator=(const SinkObserver&) = delete;

    bool started() const;
    const std::string& problem() const;
    // A one-sample click into the sink; call it only while nothing else sounds.
    void click();
    // Recorded samples so far (any thread).
    int64_t recorded_samples() const;
    // Stops both streams and hands over what they gave.
    SinkRecording finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Samples whose magnitude lies above what the program ever plays: the clicks.
inline constexpr int16_t ClickLevel = 30000;

}  // namespace taprix::bench
