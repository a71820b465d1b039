#include "platform/tone_noise.h"

#include <cmath>
#include <numbers>

namespace taprix {

namespace {

constexpr uint64_t noise_seed = 0x7A9219C0FFEEull;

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
    // the Butterworth angles (Q = 1 / (2 cos θ) for θ = π/8 and 3π/8).
    const double k = std::tan(std::numbers::pi * butterworth_cutoff_hz() / sample_rate);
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
    // response (it has died away long before a second).
    LowPass probe = in_phase_;
    double gain = 0;
    for (int n = 0; n < sample_rate; ++n) {
        const double h = filter(probe, n == 0 ? 1.0 : 0.0);
        gain += h * h;
    }
    deviation_ = std::sqrt(signal_power / std::pow(10.0, snr_db / 10));
    // I cos φ - Q sin φ has the power of one component when both have it.
    input_scale_ = deviation_ / std::sqrt(gain);
}

double ToneNoise::next(double phase) noexcept {
    const double in_phase = filter(in_phase_, input_scale_ * gaussian_(generator_));
    const double quadrature = filter(quadrature_, input_scale_ * gaussian_(generator_));
    return in_phase * std::cos(phase) - quadrature * std::sin(phase);
}

}  // namespace taprix
