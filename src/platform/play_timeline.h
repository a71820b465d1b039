// When a sound server plays a frame of our stream, from its answers to timing
// queries: each answer names the frame the sink has taken and the time at
// which that frame plays. An answer is stamped when the server replies, a
// little after it read the sink (mostly microseconds, now and then
// milliseconds when the server was preempted in between), so answers lie on
// or above the sink's clock. A line through the recent answers, fitted again
// without those well above it, gives the play time of any nearby frame to
// microseconds, where the interpolated delay of a sound library's generic
// path wanders by tenths of a millisecond.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace taprix {

class PlayTimeline {
public:
    explicit PlayTimeline(int sample_rate) : sample_rate_(sample_rate) {}

    // The server's answer: `frame` of the stream plays at play_ns (monotonic).
    void add(int64_t frame, double play_ns) noexcept;
    // The stream's timeline broke (it ran dry, it restarted): forget it.
    void clear() noexcept { count_ = 0; }
    // When `frame` plays; false until enough answers have come since a clear.
    bool play_time(int64_t frame, double& play_ns) const noexcept;
    bool ready() const noexcept { return count_ >= MinAnswers; }

    // Enough answers for a line; about a second of them at the usual pace.
    static constexpr std::size_t MinAnswers = 4;
    static constexpr std::size_t MaxAnswers = 48;

private:
    struct Answer {
        int64_t frame = 0;
        double play_ns = 0;
    };
    const int sample_rate_;
    std::array<Answer, MaxAnswers> answers_{};
    std::size_t next_ = 0;   // where the next answer goes
    std::size_t count_ = 0;  // answers held, at most MaxAnswers
};

}  // namespace taprix
