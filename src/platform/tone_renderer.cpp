#include "platform/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "platform/platform.h"

namespace taprix {

namespace {

constexpr uint32_t key_down_bit = 1u << 16;
constexpr double amplitude = 0.5 * 32767.0;  // leaves room for the band-limited square's overshoot
// The band-limited square's highest peak, its Gibbs overshoot, to within a little.
constexpr double square_peak = 1.18;
// How far above its mean strength a fading tone rises, but for moments: the
// fading of tone_noise.h exceeds 2.6 about a thousandth of the time.
constexpr double fading_peak = 2.6;
constexpr int64_t late_tolerance_samples = 2;

int16_t to_sample(double value) noexcept {
    return static_cast<int16_t>(std::lrint(std::clamp(value, -32767.0, 32767.0)));
}

}  // namespace

ToneRenderer::ToneRenderer(int sample_rate, const ToneStyle& style, int clock_family, int64_t latency_ns)
    : sample_rate_(sample_rate),
      shape_(style.shape),
      clock_hz_(static_cast<uint64_t>(timer_clock_hz(clock_family))),
      ramp_samples_(static_cast<double>(style.ramp_ns) * sample_rate / 1e9),
      amplitude_(amplitude),
      latency_ns_(latency_ns),
      clock_(sample_rate) {
    if (style.noise || style.fading) {
        // The noise is stated against the tone's fundamental (a square's is
        // 4/π of its height) at its mean power, which fading keeps. The tone
        // is made quieter where its faded peaks and the noise's would
        // otherwise clip.
        const double fundamental = shape_ == WaveShape::sine ? 1.0 : 4 / std::numbers::pi;
        const double tone_peak = (shape_ == WaveShape::sine ? 1.0 : square_peak) * (style.fading ? fading_peak : 1.0);
        const double relative_deviation =
            style.noise ? fundamental / std::sqrt(2.0) / std::pow(10.0, style.snr_db / 20) : 0.0;
        amplitude_ = std::min(amplitude, 32767.0 / (tone_peak + NoisePeakDeviations * relative_deviation));
        if (style.noise)
            noise_.emplace(sample_rate, amplitude_ * amplitude_ * fundamental * fundamental / 2, style.snr_db);
        if (style.fading) fading_.emplace(sample_rate, style.fading_s);
    }
    // Until the program loads a divisor: the program's default tone.
    const auto divisor = static_cast<uint16_t>(clock_hz_ / DefaultToneHz);
    set_divisor(divisor);
    producer_state_ = divisor;
    latest_state_.store(producer_state_);
}

void ToneRenderer::post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept {
    switch (kind) {
    case ToneEventKind::on: producer_state_ |= key_down_bit; break;
    case ToneEventKind::off: producer_state_ &= ~key_down_bit; break;
    case ToneEventKind::divisor: producer_state_ = (producer_state_ & key_down_bit) | divisor; break;
    case ToneEventKind::dropped: break;
    }
    latest_state_.store(producer_state_, std::memory_order_release);
    if (!queue_.push(ToneEvent{stamp_ns, kind, divisor})) dropped_.fetch_add(1, std::memory_order_release);
}

// ---- the tone ----

void ToneRenderer::set_divisor(uint16_t divisor) noexcept {
    // The 8253 counts a loaded 0 as 65536.
    const uint64_t count = divisor == 0 ? 65536 : divisor;
    const uint64_t denominator = count * static_cast<uint64_t>(sample_rate_);
    // Keep the phase where it is in the cycle.
    phase_num_ = static_cast<uint64_t>(static_cast<double>(phase_num_) / phase_den_ * denominator) % denominator;
    phase_den_ = denominator;
    // Whole samples per period (at least two): a plain square has no aliases.
    naive_square_ = denominator % clock_hz_ == 0 && denominator / clock_hz_ >= 2;
    const double hz = static_cast<double>(clock_hz_) / count;
    harmonics_ = 0;
    for (double k = 1; k * hz < sample_rate_ / 2.0; k += 2) ++harmonics_;
}

void ToneRenderer::set_key(bool down, int64_t edge_sample) noexcept {
    if (shape_ == WaveShape::sine) {
        const auto lead = static_cast<int64_t>(std::ceil(ramp_samples_ / 2));
        ramp_from_ = envelope_at(edge_sample - lead);
        ramp_to_ = down ? 1.0 : 0.0;
        ramp_centre_ = edge_sample;
        // An element that rises from silence starts at the same point of the
        // cycle as every other, its carrier crossing zero upwards at the
        // edge: the same text sounds the same wherever it lies in the
        // stream. The rise begins with the next sample, `lead` before it.
        if (down && ramp_from_ == 0)
            phase_num_ = (phase_den_ - (static_cast<uint64_t>(lead) * clock_hz_) % phase_den_) % phase_den_;
    } else if (down && !key_down_) {
        // Every element starts at the same point of the cycle, at full amplitude.
        phase_num_ = phase_den_ / 4;
    }
    key_down_ = down;
}

void ToneRenderer::apply(const ToneEvent& event, int64_t edge_sample) noexcept {
    switch (event.kind) {
    case ToneEventKind::on: set_key(true, edge_sample); break;
    case ToneEventKind::off: set_key(false, edge_sample); break;
    case ToneEventKind::divisor: set_divisor(event.divisor); break;
    case ToneEventKind::dropped: break;
    }
}

double ToneRenderer::envelope_at(int64_t sample) const noexcept {
    // Raised cosine over ramp_samples_, its 50 % point on ramp_centre_.
    const double x = (static_cast<double>(sample - ramp_centre_)) / ramp_samples_ + 0.5;
    if (x <= 0) return ramp_from_;
    if (x >= 1) return ramp_to_;
    return ramp_from_ + (ramp_to_ - ramp_from_) * (0.5 - 0.5 * std::cos(std::numbers::pi * x));
}

double ToneRenderer::square_value() const noexcept {
    if (naive_square_) return phase_num_ * 2 < phase_den_ ? 1.0 : -1.0;
    // Odd harmonics below Nyquist; sin(kθ) by rotating with e^{2iθ}.
    const double theta = 2 * std::numbers::pi * static_cast<double>(phase_num_) / phase_den_;
    const std::complex<double> step = std::polar(1.0, 2 * theta);
    std::complex<double> harmonic = std::polar(1.0, theta);
    double sum = 0;
    for (int i = 0; i < harmonics_; ++i) {
        sum += harmonic.imag() / (2 * i + 1);
        harmonic *= step;
    }
    return sum * 4 / std::numbers::pi;
}

void ToneRenderer::synthesize(int16_t* out, std::size_t count, int64_t first_sample) noexcept {
    const bool steady_silence =
        !noise_ && !fading_ &&
        (shape_ == WaveShape::sine ? ramp_to_ == 0 && envelope_at(first_sample) == 0 : !key_down_);
    if (steady_silence) {
        std::fill(out, out + count, int16_t{0});
        phase_num_ = (phase_num_ + (count % phase_den_) * clock_hz_) % phase_den_;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double theta = 2 * std::numbers::pi * static_cast<double>(phase_num_) / phase_den_;
        double value;
        if (shape_ == WaveShape::sine)
            value = envelope_at(first_sample + static_cast<int64_t>(i)) * std::sin(theta);
        else
            value = key_down_ ? square_value() : 0.0;  // key up only under noise
        value *= amplitude_;
        if (fading_) value *= fading_->next();  // runs on between the elements too
        if (noise_) value += noise_->next(theta);
        out[i] = to_sample(value);
        phase_num_ = (phase_num_ + clock_hz_) % phase_den_;
    }
}

int64_t ToneRenderer::lead_samples(const ToneEvent& event) const noexcept {
    // A sine's rise or fall begins half a ramp before its edge.
    if (shape_ != WaveShape::sine || event.kind == ToneEventKind::divisor) return 0;
    return static_cast<int64_t>(std::ceil(ramp_samples_ / 2));
}

// Applies every change whose first sample has come by `position`: a stop,
// the queued events (one that arrived after its sample was rendered sounds
// at once), the producer's last state after a full queue. Returns the sample
// at which the next change starts (`end` when none is due before it).
namespace {

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "a cut is made in a signal handler");

template <typename Value, typename Keep>
void store_if(std::atomic<Value>& slot, Value value, Keep keep) noexcept {
    Value seen = slot.load(std::memory_order_relaxed);
    while (keep(value, seen) && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

void ToneRenderer::cut(int64_t from_ns) noexcept {
    // The end first: a cut taken between these steps takes the later end
    // with the earlier time, and the next one then nothing more.
    store_if(cut_end_, queue_.pushed(), [](std::size_t value, std::size_t seen) { return value > seen; });
    store_if(cut_from_ns_, from_ns, [](int64_t value, int64_t seen) { return value < seen; });
    cuts_.fetch_add(1, std::memory_order_release);
}

void ToneRenderer::take_cuts() noexcept {
    const uint32_t cuts = cuts_.load(std::memory_order_acquire);
    if (cuts == cuts_taken_) return;
    cuts_taken_ = cuts;
    const int64_t from = cut_from_ns_.exchange(INT64_MAX, std::memory_order_acq_rel);
    queue_.for_each_before(cut_end_.load(std::memory_order_acquire), [from](ToneEvent& event) {
        if (event.kind == ToneEventKind::on && event.stamp_ns >= from) event.kind = ToneEventKind::dropped;
    });
}

int64_t ToneRenderer::apply_due(int64_t position, int64_t end) noexcept {
    for (;;) {
        take_cuts();
        const ToneEvent* event = queue_.front();
        if (event != nullptr && event->kind == ToneEventKind::dropped) {
            queue_.pop();
            continue;
        }
        // A stop is an off at its own time that nothing stamped before it can
        // undo: what was commanded before it sounds in its place, then the key
        // stays up until an on stamped after it.
        const uint32_t holds = holds_.load(std::memory_order_acquire);
        const int64_t held_at = held_at_ns_.load(std::memory_order_relaxed);
        const bool before_hold = event != nullptr && event->stamp_ns < held_at;
        const bool at_its_sample = hold_at_sample_.load(std::memory_order_relaxed);
        if (holds != holds_seen_ && (!before_hold || !at_its_sample)) {
            const ToneEvent up{held_at, ToneEventKind::off, 0};
            const int64_t edge = at_its_sample ? sample_of(held_at) : position + lead_samples(up);
            if (edge - lead_samples(up) > position) return std::min(end, edge - lead_samples(up));
            holds_seen_ = holds;
            dropped_seen_ = dropped_.load(std::memory_order_acquire);  // a state from before the stop
            set_key(false, std::max(edge, position + lead_samples(up)));
            continue;
        }
        if (before_hold && holds == holds_seen_ && event->kind != ToneEventKind::divisor) {
            queue_.pop();  // stamped before a stop but posted after it: too late to sound
            continue;
        }
        if (event != nullptr) {
            const int64_t edge = sample_of(event->stamp_ns);
            const int64_t start = edge - lead_samples(*event);
            if (start > position) return std::min(end, start);
            // Arrived after its sample was rendered: sounded late. (A sample
            // or two is the mapping's own correction between buffers.)
            if (start < position - late_tolerance_samples && event->kind != ToneEventKind::divisor) {
                late_edges_.fetch_add(1, std::memory_order_relaxed);
                const int64_t late = position - start;
                if (late > max_late_samples_.load(std::memory_order_relaxed))
                    max_late_samples_.store(late, std::memory_order_relaxed);
            }
            apply(*event, std::max(edge, position + lead_samples(*event)));
            queue_.pop();
            continue;
        }
        const int64_t dropped = dropped_.load(std::memory_order_acquire);
        if (holds != holds_seen_ || dropped == dropped_seen_) return end;
        // Events were lost to a full queue; take the producer's last state now.
        dropped_seen_ = dropped;
        const uint32_t state = latest_state_.load(std::memory_order_acquire);
        set_divisor(static_cast<uint16_t>(state & 0xFFFF));
        set_key((state & key_down_bit) != 0, position + lead_samples(ToneEvent{0, ToneEventKind::on, 0}));
    }
}

void ToneRenderer::render(int16_t* out, std::size_t frames) noexcept {
    const int64_t end = next_sample_ + static_cast<int64_t>(frames);
    for (int64_t position = next_sample_; position < end;) {
        if (silenced_.load(std::memory_order_relaxed)) {
            std::fill(out + (position - next_sample_), out + frames, int16_t{0});
            key_down_ = false;
            ramp_from_ = ramp_to_ = 0;
            break;
        }
        const int64_t stop = apply_due(position, end);
        synthesize(out + (position - next_sample_), static_cast<std::size_t>(stop - position), position);
        position = stop;
    }
    next_sample_ = end;
    const bool audible = !silenced_.load(std::memory_order_relaxed) &&
                         (shape_ == WaveShape::sine ? ramp_to_ > 0 || envelope_at(end) > 0 : key_down_);
    audible_.store(audible, std::memory_order_release);
}

}  // namespace taprix
