#include "platform/sample_clock.h"

#include <algorithm>
#include <cmath>

namespace taprix {

namespace {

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

void SampleClock::anchor(int64_t sample, int64_t play_ns) noexcept {
    anchor_sample_ = base_sample_ = sample;
    anchor_ns_ = base_ns_ = static_cast<double>(play_ns);
    rate_error_ = 0;
    fit_ = LineFit{};
    fit_.add(0, 0);
    fitting_ = true;
    settled_.store(false, std::memory_order_release);
    rate_ppm_.store(0, std::memory_order_relaxed);
    far_off_count_ = 0;
    last_follow_sample_ = sample;
}

void SampleClock::follow(int64_t sample, int64_t play_ns) noexcept {
    const double error = static_cast<double>(play_ns) - play_time_of(sample);
    if (std::abs(error) > restart_error_ns) {
        // The device stalled or skipped (its start-up often does) without
        // saying so: once that is plain, start over from where it is now.
        if (fitting_ || ++far_off_count_ >= far_off_measurements) anchor(sample, play_ns);
        return;
    }
    far_off_count_ = 0;
    if (fitting_) {
        settle(sample, play_ns);
        return;
    }
    const double elapsed_s = static_cast<double>(sample - last_follow_sample_) / sample_rate_;
    // Re-base the mapping on this sample so that a rate change moves no
    // sample already placed.
    rebase(sample);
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

void SampleClock::rebase(int64_t sample) noexcept {
    anchor_ns_ = play_time_of(sample);
    anchor_sample_ = sample;
    last_follow_sample_ = sample;
}

double SampleClock::loop_time_constant_s(double period_s) const noexcept {
    return std::clamp(period_s * noise_variance_ / (loop_jitter_ns * loop_jitter_ns), min_time_constant_s,
                      max_time_constant_s);
}

void SampleClock::settle(int64_t sample, int64_t play_ns) noexcept {
    // A line through every measurement since the anchor, against the nominal rate.
    const double x = static_cast<double>(sample - base_sample_) / sample_rate_;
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
    rebase(sample);
    rate_ppm_.store(rate_error_ * 1e6, std::memory_order_relaxed);
    settled_.store(true, std::memory_order_release);
}

double SampleClock::play_time_of(int64_t sample) const noexcept {
    return anchor_ns_ + static_cast<double>(sample - anchor_sample_) * 1e9 / sample_rate_ * (1 + rate_error_);
}

int64_t SampleClock::sample_at(int64_t time_ns) const noexcept {
    // Exact in whole nanoseconds while delta × rate stays below 2^53 (minutes);
    // beyond that the rounding is still far below a sample.
    const double delta = static_cast<double>(time_ns) - anchor_ns_;
    return anchor_sample_ + std::llround(delta * sample_rate_ / 1e9 / (1 + rate_error_));
}

}  // namespace taprix
