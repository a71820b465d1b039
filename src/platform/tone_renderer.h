// The beeper as a stream of samples. The program thread stamps every on, off
// and divisor change on the monotonic clock as it happens; the audio thread
// renders each at its own sample, a fixed latency after its stamp, so element
// lengths are counted in samples and do not depend on buffer sizes or on when
// the audio thread happens to run. The WAV and the sound device back ends both
// render through this one renderer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/delay_clock.h"
#include "platform/event_queue.h"
#include "platform/outputs.h"
#include "platform/tone_noise.h"

namespace taprix {

enum class ToneEventKind : uint8_t { off, on, divisor };

struct ToneEvent {
    int64_t stamp_ns = 0;  // monotonic time at which it is meant to happen
    ToneEventKind kind = ToneEventKind::off;
    uint16_t divisor = 0;  // for ToneEventKind::divisor
};

// Least-squares line through (x, y) points, kept as running sums.
struct LineFit {
    double count = 0, sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0, sum_yy = 0;
    void add(double x, double y) noexcept;
    double slope() const noexcept;
    double offset() const noexcept;  // y at x = 0
    double spread() const noexcept;  // Σ(x - mean)²
    double residual_variance() const noexcept;  // about the fitted line
};

class ToneRenderer {
public:
    ToneRenderer(int sample_rate, const ToneStyle& style, int clock_family, int64_t latency_ns);

    // ---- program thread: never blocks, never allocates ----
    void post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept;

    // ---- audio thread ----
    // The next sample to be rendered plays at play_ns (monotonic). Resets the
    // mapping and starts fitting a line (phase and rate) to what follow() sees.
    void anchor(int64_t play_ns) noexcept;
    // A fresh measurement of when the next sample plays. After an anchor a
    // line through the measurements gives the mapping's phase and rate until
    // both are known well (at most 2 s; a rate known less well stays
    // nominal), so that the device's rate is followed from the first tone on.
    // Then a loop (phase and rate) follows the device clock's drift: fast
    // (a 1 s time constant) while the measurements are clean, slow (10 s)
    // while they are noisy, so measurement noise never moves an edge. When 8
    // measurements in a row lie beyond the noise on one side, the device's
    // timeline has moved and the phase moves with it at once; when they lie
    // so far off that the device stalled or skipped, the mapping re-anchors
    // (at once while settling).
    void follow(int64_t play_ns) noexcept;
    // The mapping has settled since the last anchor (any thread).
    bool settled() const noexcept { return settled_.load(std::memory_order_acquire); }
    void render(int16_t* out, std::size_t frames) noexcept;
    int64_t next_sample() const noexcept { return next_sample_; }
    // The sample an event stamped at stamp_ns lands on.
    int64_t sample_of(int64_t stamp_ns) const noexcept;
    // Monotonic time at which a sample plays.
    double play_time_of(int64_t sample) const noexcept;
    // May be set from another thread while no events are in flight.
    void set_latency_ns(int64_t latency_ns) noexcept { latency_ns_.store(latency_ns, std::memory_order_relaxed); }
    int64_t latency_ns() const noexcept { return latency_ns_.load(std::memory_order_relaxed); }
    // Tone audible at the end of the last render (any thread).
    bool sounding() const noexcept { return audible_.load(std::memory_order_acquire); }
    bool idle() const noexcept { return queue_.empty(); }

    // ---- any thread, async-signal-safe: silent from the next sample on ----
    void silence() noexcept { silenced_.store(true); }
    bool silenced() const noexcept { return silenced_.load(); }
    // The program stops (Ctrl-Z) at now_ns: an off that nothing stamped
    // before now_ns can undo (an on stamped earlier but posted after the stop
    // is dropped). `at_its_sample`: the off lands at the sample of now_ns,
    // after everything stamped before it (a file, which renders the stop
    // afterwards); otherwise at the next sample rendered, and nothing stamped
    // before now_ns sounds any more (a device, whose stream stands still
    // while stopped). Not for good: the next on stamped later sounds as usual.
    void hold(int64_t now_ns, bool at_its_sample) noexcept {
        held_at_ns_.store(now_ns, std::memory_order_relaxed);
        hold_at_sample_.store(at_its_sample, std::memory_order_relaxed);
        holds_.fetch_add(1, std::memory_order_release);
    }

    // Counters for reports and benchmarks.
    int64_t late_edges() const noexcept { return late_edges_.load(); }
    int64_t max_late_samples() const noexcept { return max_late_samples_.load(); }
    int64_t dropped_events() const noexcept { return dropped_.load(); }
    int sample_rate() const noexcept { return sample_rate_; }
    // How much longer a device sample lasts than a nominal one, in ppm, as followed.
    double device_rate_ppm() const noexcept { return rate_ppm_.load(std::memory_order_relaxed); }

private:
    void apply(const ToneEvent& event, int64_t edge_sample) noexcept;
    void set_divisor(uint16_t divisor) noexcept;
    void set_key(bool down, int64_t edge_sample) noexcept;
    void settle(int64_t play_ns) noexcept;
    double loop_time_constant_s(double period_s) const noexcept;
    void synthesize(int16_t* out, std::size_t count, int64_t first_sample) noexcept;
    double envelope_at(int64_t sample) const noexcept;
    double square_value() const noexcept;
    int64_t lead_samples(const ToneEvent& event) const noexcept;

    // Fixed at construction.
    const int sample_rate_;
    const WaveShape shape_;
    const uint64_t clock_hz_;
    const double ramp_samples_;
    double amplitude_;                // of the tone, in sample units
    std::optional<ToneNoise> noise_;  // TAPRIX_NOISE

    // Shared between the threads.
    SpscQueue<ToneEvent, 4096> queue_;
    // When the queue was full: the state after the producer's last call, applied
    // as soon as the queue has drained, so a lost off can never leave the tone on.
    std::atomic<uint32_t> latest_state_;  // bit 16: key down; low 16 bits: divisor
    std::atomic<int64_t> dropped_{0};
    std::atomic<bool> silenced_{false};
    std::atomic<int64_t> held_at_ns_{INT64_MIN};
    std::atomic<bool> hold_at_sample_{true};
    std::atomic<uint32_t> holds_{0};
    std::atomic<int64_t> late_edges_{0};
    std::atomic<int64_t> max_late_samples_{0};
    std::atomic<bool> audible_{false};
    std::atomic<bool> settled_{false};
    std::atomic<double> rate_ppm_{0};
    std::atomic<int64_t> latency_ns_;

    // Producer's own view.
    uint32_t producer_state_;

    // Audio thread's state.
    int64_t dropped_seen_ = 0;
    uint32_t holds_seen_ = 0;
    int64_t next_sample_ = 0;
    int64_t anchor_sample_ = 0;
    double anchor_ns_ = 0;       // play time of anchor_sample_
    double rate_error_ = 0;      // how much longer a device sample lasts than a nominal one
    int64_t base_sample_ = 0;    // the anchor's sample and play time, for the fit
    double base_ns_ = 0;
    LineFit fit_;
    bool fitting_ = false;
    int far_off_count_ = 0;
    int64_t last_follow_sample_ = 0;
    double noise_variance_ = 0;  // of the measurements about the mapping, ns²
    double last_error_ = 0;      // of the last measurement against the mapping
    int stepped_count_ = 0;      // measurements in a row beyond the outlier bound, on one side
    bool key_down_ = false;
    // Oscillator: phase as the exact fraction phase_num_ / phase_den_ of a cycle.
    uint64_t phase_num_ = 0;
    uint64_t phase_den_ = 1;
    bool naive_square_ = true;  // the period is a whole number of samples
    int harmonics_ = 0;         // odd harmonics below Nyquist, for the band-limited square
    // Sine envelope: a raised-cosine step from ramp_from_ to ramp_to_ centred on ramp_centre_.
    double ramp_from_ = 0;
    double ramp_to_ = 0;
    int64_t ramp_centre_ = 0;
};

}  // namespace taprix
