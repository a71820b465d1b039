#include "platform/tone_noise.h"

#include <cmath>
#include <numbers>

namespace taprix {

namespace {

constexpr uint64_t noise_seed = 0x7A9219C0FFEEull;
// Samples per step of the noise's and the fading's slower rates: 6 kHz for
// noise of ±244 Hz, 750 Hz for fading of a second or slower.
constexpr int noise_decimation = 8;
constexpr int fading_decimation = 64;
constexpr uint64_t fading_seed = 0x51B0FADEull;
// So many periods are run through at the start that the fading begins in
// its steady state, not from the steady part alone.
constexpr double fading_warm_up_periods = 5;

// The equivalent noise bandwidth of an n-th order Butterworth low-pass is
// its cut-off times (pi / 2n) / sin(pi / 2n): 1.026 for n = 4. Each of the
// two components gets half the noise bandwidth; shifted up, they fill it.
double butterworth_cutoff_hz() {
    constexpr double order = 4;
    const double ratio = (std::numbers::pi / (2 * order)) / std::sin(std::numbers::pi / (2 * order));
    return NoiseBandwidthHz / 2 / ratio;
}

}  // namespace

double ToneNoise::Section::step(double x) noexcept {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

double ToneNoise::filter(LowPass& sections, double x) noexcept {
    for (Section& section : sections) x = section.step(x);
    return x;
}

ToneNoise::ToneNoise(int sample_rate, double signal_power, double snr_db) : generator_(noise_seed) {
    // Two second-order sections by the bilinear transform, their poles at
    // the Butterworth angles (Q = 1 / (2 cos θ) for θ = π/8 and 3π/8), at
    // the slower rate.
    const double rate = static_cast<double>(sample_rate) / noise_decimation;
    const double k = std::tan(std::numbers::pi * butterworth_cutoff_hz() / rate);
    const double angles[] = {std::numbers::pi / 8, 3 * std::numbers::pi / 8};
    for (std::size_t i = 0; i < 2; ++i) {
        const double q = 1 / (2 * std::cos(angles[i]));
        const double norm = 1 / (1 + k / q + k * k);
        Section section;
        section.b0 = k * k * norm;
        section.b1 = 2 * section.b0;
        section.b2 = section.b0;
        section.a1 = 2 * (k * k - 1) * norm;
        section.a2 = (1 - k / q + k * k) * norm;
        in_phase_[i] = section;
        quadrature_[i] = section;
    }
    // The filter's power gain for white noise: the energy of its impulse
    // response (it has died away long before a second), and the correlation
    // of neighbouring values, which the straight lines between them lose a
    // little power by: on average 2/3 + ρ/3 of it.
    LowPass probe = in_phase_;
    double gain = 0, neighbours = 0, previous = 0;
    for (int n = 0; n < static_cast<int>(rate); ++n) {
        const double h = filter(probe, n == 0 ? 1.0 : 0.0);
        gain += h * h;
        neighbours += h * previous;
        previous = h;
    }
    const double between = 2.0 / 3 + neighbours / gain / 3;
    deviation_ = std::sqrt(signal_power / std::pow(10.0, snr_db / 10));
    // I cos φ - Q sin φ has the power of one component when both have it.
    input_scale_ = deviation_ / std::sqrt(gain * between);
}

double ToneNoise::next(double phase) noexcept {
    if (step_ == 0) {
        in_phase_from_ = in_phase_to_;
        quadrature_from_ = quadrature_to_;
        in_phase_to_ = filter(in_phase_, input_scale_ * gaussian_(generator_));
        quadrature_to_ = filter(quadrature_, input_scale_ * gaussian_(generator_));
    }
    const double t = static_cast<double>(step_) / noise_decimation;
    step_ = (step_ + 1) % noise_decimation;
    const double in_phase = in_phase_from_ + (in_phase_to_ - in_phase_from_) * t;
    const double quadrature = quadrature_from_ + (quadrature_to_ - quadrature_from_) * t;
    return in_phase * std::cos(phase) - quadrature * std::sin(phase);
}

ToneFading::ToneFading(int sample_rate, double period_s) : generator_(fading_seed) {
    const double rate = static_cast<double>(sample_rate) / fading_decimation;
    pole_ = std::exp(-2 * std::numbers::pi / (period_s * rate));
    // Two equal one-pole sections pass (1 - a)^4 (1 + a^2) / (1 - a^2)^3 of
    // white noise's power; each component carries half the scattered power,
    // which is half the whole.
    const double a = pole_;
    const double gain = std::pow(1 - a, 4) * (1 + a * a) / std::pow(1 - a * a, 3);
    input_scale_ = std::sqrt(0.25 / gain);
    const auto warm_up = static_cast<int64_t>(fading_warm_up_periods * period_s * rate);
    for (int64_t n = 0; n < warm_up; ++n) gain_to_ = step();
}

double ToneFading::step() noexcept {
    const double b = 1 - pole_;
    in_phase_[0] += b * (input_scale_ * gaussian_(generator_) - in_phase_[0]);
    in_phase_[1] += b * (in_phase_[0] - in_phase_[1]);
    quadrature_[0] += b * (input_scale_ * gaussian_(generator_) - quadrature_[0]);
    quadrature_[1] += b * (quadrature_[0] - quadrature_[1]);
    // The steady part and the scattered part, half the mean power each.
    const double real = std::sqrt(0.5) + in_phase_[1];
    const double imaginary = quadrature_[1];
    return std::sqrt(real * real + imaginary * imaginary);
}

double ToneFading::next() noexcept {
    if (step_ == 0) {
        gain_from_ = gain_to_;
        gain_to_ = step();
    }
    const double t = static_cast<double>(step_) / fading_decimation;
    step_ = (step_ + 1) % fading_decimation;
    return gain_from_ + (gain_to_ - gain_from_) * t;
}

}  // namespace taprix
