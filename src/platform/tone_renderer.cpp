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
// After an anchor a line (phase and rate) is fitted to the measurements until
// both are known well (clean measurements settle within about half a second,
// noisy ones take the longest span); then a loop takes over.
constexpr double fit_min_span_s = 0.3;
constexpr double fit_max_span_s = 2.0;
constexpr double settled_time_ns = 10'000.0;  // uncertainty of the play time
constexpr double settled_rate = 10e-6;        // of the rate; a rate known less well is left nominal
constexpr double max_rate = 2000e-6;          // beyond any real device: a rate fitted so is a misreading
// The loop's time constant follows the measurements' noise (from the change of
// the error from one measurement to the next, over noise_average_s): the
// loop's own jitter, about noise x sqrt(period / time constant), stays near
// loop_jitter_ns, between a fast loop for clean measurements (which then adds
// no lag of its own to the device clock as reported) and a slow one for noisy
// ones.
constexpr double loop_jitter_ns = 2'000.0;
constexpr double min_time_constant_s = 1.0;
constexpr double max_time_constant_s = 10.0;
constexpr double noise_average_s = 5.0;
// A single measurement never moves the mapping by more than a share of this
// (outliers): some times the noise, within these bounds.
constexpr double outlier_noise_multiple = 8.0;
constexpr double min_follow_step_ns = 100'000.0;
constexpr double max_follow_step_ns = 2'000'000.0;
// Measurements this far off are no noise: the device stalled or skipped.
constexpr double restart_error_ns = 15'000'000.0;
constexpr int far_off_measurements = 8;
constexpr int64_t late_tolerance_samples = 2;

int16_t to_sample(double value) noexcept {
    return static_cast<int16_t>(std::lrint(std::clamp(value, -32767.0, 32767.0)));
}

}  // namespace

void LineFit::add(double x, double y) noexcept {
    ++count;
    sum_x += x;
    sum_y += y;
    sum_xx += x * x;
    sum_xy += x * y;
    sum_yy += y * y;
}

double LineFit::spread() const noexcept { return count == 0 ? 0.0 : sum_xx - sum_x * sum_x / count; }

double LineFit::residual_variance() const noexcept {
    if (count < 3) return 0;
    const double residuals = sum_yy - offset() * sum_y - slope() * sum_xy;
    return std::max(0.0, residuals / (count - 2));
}


double LineFit::slope() const noexcept {
    const double spread = count * sum_xx - sum_x * sum_x;
    return count < 2 || spread <= 0 ? 0.0 : (count * sum_xy - sum_x * sum_y) / spread;
}

double LineFit::offset() const noexcept { return count == 0 ? 0.0 : (sum_y - slope() * sum_x) / count; }

ToneRenderer::ToneRenderer(int sample_rate, const ToneStyle& style, int clock_family, int64_t latency_ns)
    : sample_rate_(sample_rate),
      shape_(style.shape),
      clock_hz_(static_cast<uint64_t>(timer_clock_hz(clock_family))),
      ramp_samples_(static_cast<double>(style.ramp_ns) * sample_rate / 1e9),
      amplitude_(amplitude),
      latency_ns_(latency_ns) {
    if (style.noise) {
        // The noise is stated against the tone's fundamental: a square's is
        // 4/π of its height. The tone is made quieter where the noise's
        // peaks would otherwise clip.
        const double fundamental = shape_ == WaveShape::sine ? 1.0 : 4 / std::numbers::pi;
        const double relative_deviation = fundamental / std::sqrt(2.0) / std::pow(10.0, style.snr_db / 20);
        const double peak = (shape_ == WaveShape::sine ? 1.0 : square_peak) + NoisePeakDeviations * relative_deviation;
        amplitude_ = std::min(amplitude, 32767.0 / peak);
        const double signal_power = amplitude_ * amplitude_ * fundamental * fundamental / 2;
        noise_.emplace(sample_rate, signal_power, style.snr_db);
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
    }
    latest_state_.store(producer_state_, std::memory_order_release);
    if (!queue_.push(ToneEvent{stamp_ns, kind, divisor})) dropped_.fetch_add(1, std::memory_order_release);
}

// ---- the sample clock ----

void ToneRenderer::anchor(int64_t play_ns) noexcept {
    anchor_sample_ = base_sample_ = next_sample_;
    anchor_ns_ = base_ns_ = static_cast<double>(play_ns);
    rate_error_ = 0;
    fit_ = LineFit{};
    fit_.add(0, 0);
    fitting_ = true;
    settled_.store(false, std::memory_order_release);
    rate_ppm_.store(0, std::memory_order_relaxed);
    far_off_count_ = 0;
    last_follow_sample_ = next_sample_;
}

void ToneRenderer::follow(int64_t play_ns) noexcept {
    const double error = static_cast<double>(play_ns) - play_time_of(next_sample_);
    if (std::abs(error) > restart_error_ns) {
        // The device stalled or skipped (its start-up often does) without
        // saying so: once that is plain, start over from where it is now.
        if (fitting_ || ++far_off_count_ >= far_off_measurements) anchor(play_ns);
        return;
    }
    far_off_count_ = 0;
    if (fitting_) {
        settle(play_ns);
        return;
    }
    const double elapsed_s = static_cast<double>(next_sample_ - last_follow_sample_) / sample_rate_;
    // Re-base the mapping on the next sample so that a rate change moves no
    // sample already placed.
    anchor_ns_ = play_time_of(next_sample_);
    anchor_sample_ = next_sample_;
    last_follow_sample_ = next_sample_;
    // A critically damped second-order loop: follows a slowly changing drift
    // of the device clock with no lasting phase error, and averages noise.
    const double max_step = std::clamp(outlier_noise_multiple * std::sqrt(noise_variance_), min_follow_step_ns,
                                       max_follow_step_ns);
    // Beyond the outlier bound, on the same side, measurement after
    // measurement: no outliers but the device's timeline moved (a server
    // that dropped or inserted a stretch). Move with it at once rather than
    // wind the rate up chasing the step through the bound.
    stepped_count_ = std::abs(error) > max_step && (stepped_count_ == 0 || (error > 0) == (last_error_ > 0))
                         ? stepped_count_ + 1
                         : 0;
    if (stepped_count_ >= far_off_measurements) {
        anchor_ns_ += error;
        stepped_count_ = 0;
        last_error_ = 0;
        return;
    }
    const double step = std::clamp(error, -max_step, max_step);
    const double omega = 1.0 / loop_time_constant_s(elapsed_s);
    anchor_ns_ += step * std::min(1.0, 2 * omega * elapsed_s);
    rate_error_ += step * 1e-9 * omega * omega * elapsed_s;
    rate_ppm_.store(rate_error_ * 1e6, std::memory_order_relaxed);
    // The noise from one measurement to the next, so that a drift being
    // followed does not count as noise.
    const double change = std::clamp(error - last_error_, -2 * max_step, 2 * max_step);
    last_error_ = error;
    noise_variance_ += (change * change / 2 - noise_variance_) * std::min(1.0, elapsed_s / noise_average_s);
}

double ToneRenderer::loop_time_constant_s(double period_s) const noexcept {
    return std::clamp(period_s * noise_variance_ / (loop_jitter_ns * loop_jitter_ns), min_time_constant_s,
                      max_time_constant_s);
}

void ToneRenderer::settle(int64_t play_ns) noexcept {
    // A line through every measurement since the anchor, against the nominal rate.
    const double x = static_cast<double>(next_sample_ - base_sample_) / sample_rate_;
    fit_.add(x, static_cast<double>(play_ns) - (base_ns_ + x * 1e9));
    const double variance = fit_.residual_variance();
    // The line's uncertainty at its end (where the next samples are placed)
    // and that of its slope.
    const double mean_x = fit_.sum_x / fit_.count;
    const double spread = fit_.spread();
    const double phase_error =
        spread > 0 ? std::sqrt(variance * (1 / fit_.count + (x - mean_x) * (x - mean_x) / spread)) : 1e9;
    const double rate_error = spread > 0 ? std::sqrt(variance / spread) * 1e-9 : 1;
    const double slope = fit_.slope() * 1e-9;
    const bool rate_known = fit_.count >= 3 && rate_error <= settled_rate && std::abs(slope) <= max_rate;
    // Until it settles, the mapping is the mean of the measurements at the
    // nominal rate: it moves by no more than the noise from one buffer to the
    // next, even when a stall of the device starts it over while a text
    // sounds (a rate from a fraction of a second of noisy measurements was
    // seen 1500 ppm off).
    anchor_sample_ = base_sample_;
    anchor_ns_ = base_ns_ + fit_.sum_y / fit_.count;
    rate_error_ = 0;
    if (x < fit_max_span_s && (x < fit_min_span_s || phase_error > settled_time_ns || !rate_known)) return;
    // Settled: the line, once its rate is known (the mapping moves by the
    // rate times half the span, some tens of microseconds at most).
    if (rate_known) {
        anchor_ns_ = base_ns_ + fit_.offset();
        rate_error_ = slope;
    }
    fitting_ = false;
    // The loop starts from the noise seen while settling.
    noise_variance_ = variance;
    last_error_ = 0;
    stepped_count_ = 0;
    anchor_ns_ = play_time_of(next_sample_);
    anchor_sample_ = next_sample_;
    last_follow_sample_ = next_sample_;
    rate_ppm_.store(rate_error_ * 1e6, std::memory_order_relaxed);
    settled_.store(true, std::memory_order_release);
}

double ToneRenderer::play_time_of(int64_t sample) const noexcept {
    return anchor_ns_ + static_cast<double>(sample - anchor_sample_) * 1e9 / sample_rate_ * (1 + rate_error_);
}

int64_t ToneRenderer::sample_of(int64_t stamp_ns) const noexcept {
    // Exact in whole nanoseconds while delta × rate stays below 2^53 (minutes);
    // beyond that the rounding is still far below a sample.
    const double delta = static_cast<double>(stamp_ns + latency_ns()) - anchor_ns_;
    return anchor_sample_ + std::llround(delta * sample_rate_ / 1e9 / (1 + rate_error_));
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
        !noise_ && (shape_ == WaveShape::sine ? ramp_to_ == 0 && envelope_at(first_sample) == 0 : !key_down_);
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

void ToneRenderer::render(int16_t* out, std::size_t frames) noexcept {
    const int64_t end = next_sample_ + static_cast<int64_t>(frames);
    int64_t position = next_sample_;
    while (position < end) {
        if (silenced_.load(std::memory_order_relaxed)) {
            std::fill(out + (position - next_sample_), out + frames, int16_t{0});
            key_down_ = false;
            ramp_from_ = ramp_to_ = 0;
            break;
        }
        int64_t stop = end;
        const ToneEvent* event = queue_.front();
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
            if (edge - lead_samples(up) <= position) {
                holds_seen_ = holds;
                dropped_seen_ = dropped_.load(std::memory_order_acquire);  // a state from before the stop
                set_key(false, std::max(edge, position + lead_samples(up)));
                continue;
            }
            stop = std::min(end, edge - lead_samples(up));
            event = nullptr;
        } else if (before_hold && holds == holds_seen_ && event->kind != ToneEventKind::divisor) {
            queue_.pop();  // stamped before a stop but posted after it: too late to sound
            continue;
        }
        if (event != nullptr) {
            const int64_t edge = sample_of(event->stamp_ns);
            const int64_t start = edge - lead_samples(*event);
            if (start <= position) {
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
            stop = std::min(end, start);
        } else if (const int64_t dropped = dropped_.load(std::memory_order_acquire);
                   holds == holds_seen_ && dropped != dropped_seen_) {
            // Events were lost to a full queue; take the producer's last state now.
            dropped_seen_ = dropped;
            const uint32_t state = latest_state_.load(std::memory_order_acquire);
            set_divisor(static_cast<uint16_t>(state & 0xFFFF));
            set_key((state & key_down_bit) != 0, position + lead_samples(ToneEvent{0, ToneEventKind::on, 0}));
            continue;
        }
        synthesize(out + (position - next_sample_), static_cast<std::size_t>(stop - position), position);
        position = stop;
    }
    next_sample_ = end;
    const bool audible = !silenced_.load(std::memory_order_relaxed) &&
                         (shape_ == WaveShape::sine ? ramp_to_ > 0 || envelope_at(end) > 0 : key_down_);
    audible_.store(audible, std::memory_order_release);
}

}  // namespace taprix
