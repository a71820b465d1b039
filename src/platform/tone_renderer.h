// The beeper as a stream of samples. The program thread stamps every on, off
// and divisor change on the monotonic clock as it happens; the audio thread
// renders each at its own sample, a fixed latency after its stamp (the
// sample clock says which sample plays when), so element lengths are counted
// in samples and do not depend on buffer sizes or on when the audio thread
// happens to run. Beside the queue of events it keeps the rules of a stop
// (Ctrl-Z) and of a full queue, and the oscillator. The WAV and the sound
// device back ends both render through this one renderer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/delay_clock.h"
#include "platform/event_queue.h"
#include "platform/backend.h"
#include "platform/sample_clock.h"
#include "platform/tone_noise.h"

namespace taprix {

// `dropped`: an on that a cut took back; it is passed over.
enum class ToneEventKind : uint8_t { off, on, divisor, dropped };

struct ToneEvent {
    int64_t stamp_ns = 0;  // monotonic time at which it is meant to happen
    ToneEventKind kind = ToneEventKind::off;
    uint16_t divisor = 0;  // for ToneEventKind::divisor
};

class ToneRenderer {
public:
    ToneRenderer(int sample_rate, const ToneStyle& style, int clock_family, int64_t latency_ns);

    // ---- program thread: never blocks, never allocates ----
    void post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept;

    // ---- audio thread ----
    // The next sample to be rendered plays at play_ns (monotonic): the
    // mapping starts afresh (see SampleClock::anchor).
    void anchor(int64_t play_ns) noexcept { clock_.anchor(next_sample_, play_ns); }
    // A fresh measurement of when the next sample plays (see SampleClock::follow).
    void follow(int64_t play_ns) noexcept { clock_.follow(next_sample_, play_ns); }
    // The mapping has settled since the last anchor (any thread).
    bool settled() const noexcept { return clock_.settled(); }
    void render(int16_t* out, std::size_t frames) noexcept;
    int64_t next_sample() const noexcept { return next_sample_; }
    // The sample an event stamped at stamp_ns lands on.
    int64_t sample_of(int64_t stamp_ns) const noexcept { return clock_.sample_at(stamp_ns + latency_ns()); }
    // Monotonic time at which a sample plays.
    double play_time_of(int64_t sample) const noexcept { return clock_.play_time_of(sample); }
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
    // What was posted before it for now_ns or later never sounds (see cut()).
    void hold(int64_t now_ns, bool at_its_sample) noexcept {
        cut(now_ns);
        held_at_ns_.store(now_ns, std::memory_order_relaxed);
        hold_at_sample_.store(at_its_sample, std::memory_order_relaxed);
        holds_.fetch_add(1, std::memory_order_release);
    }
    // The ons posted so far that are stamped at from_ns or later never sound
    // (events are posted ahead of their time: a stop takes back those meant
    // for after it). Offs and divisor changes stay, so that a cut can only
    // ever silence. Async-signal-safe; two cuts before the audio thread
    // takes the first are one, from the earlier time.
    void cut(int64_t from_ns) noexcept;

    // Counters for reports and benchmarks.
    int64_t late_edges() const noexcept { return late_edges_.load(); }
    int64_t max_late_samples() const noexcept { return max_late_samples_.load(); }
    int64_t dropped_events() const noexcept { return dropped_.load(); }
    int sample_rate() const noexcept { return sample_rate_; }
    // How much longer a device sample lasts than a nominal one, in ppm, as followed.
    double device_rate_ppm() const noexcept { return clock_.rate_ppm(); }

private:
    void take_cuts() noexcept;
    int64_t apply_due(int64_t position, int64_t end) noexcept;
    void apply(const ToneEvent& event, int64_t edge_sample) noexcept;
    void set_divisor(uint16_t divisor) noexcept;
    void set_key(bool down, int64_t edge_sample) noexcept;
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
    std::optional<ToneFading> fading_;  // TAPRIX_FADING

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
    std::atomic<int64_t> cut_from_ns_{INT64_MAX};  // the earliest cut not yet taken
    std::atomic<std::size_t> cut_end_{0};           // of the events it takes back
    std::atomic<uint32_t> cuts_{0};
    std::atomic<int64_t> late_edges_{0};
    std::atomic<int64_t> max_late_samples_{0};
    std::atomic<bool> audible_{false};
    std::atomic<int64_t> latency_ns_;

    // Producer's own view.
    uint32_t producer_state_;

    // Audio thread's state.
    int64_t dropped_seen_ = 0;
    uint32_t holds_seen_ = 0;
    uint32_t cuts_taken_ = 0;
    int64_t next_sample_ = 0;
    SampleClock clock_;  // when each sample plays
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
