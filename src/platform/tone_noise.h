// Practice in noise (TAPRIX_NOISE): band-limited noise around the tone, as a
// receiver's narrow filter passes it; and slow fading of the tone
// (TAPRIX_FADING). Complex Gaussian noise is low-passed
// to half the bandwidth and shifted up to the tone by the oscillator's own
// phase, so that the noise stays centred on the tone whatever its frequency.
// Both are made at an eighth of the sample rate or less and joined by
// straight lines: they change far more slowly than that, and Gaussian draws
// are the dearest part of the sound.
// It is rendered into the sound only, beside the tone: it never touches the
// keying line or the times of the edges.
#pragma once

#include <array>
#include <cstdint>
#include <random>

namespace taprix {

// The bandwidth in which the signal-to-noise ratio is stated: the noise's
// equivalent noise bandwidth, centred on the tone. Its density near the tone
// is its power / NoiseBandwidthHz, so the ratio is also the tone's power over
// what an ideal 500 Hz filter around it passes of that density.
inline constexpr double NoiseBandwidthHz = 500.0;
// The ratios TAPRIX_NOISE may set, in dB.
inline constexpr double LowestSnrDb = -10.0;
inline constexpr double HighestSnrDb = 40.0;

// How far a sample of the noise may stand from zero, in standard deviations,
// before it is clipped: the tone is made quieter to leave this much room.
inline constexpr double NoisePeakDeviations = 5.0;

class ToneNoise {
public:
    // The noise's power is signal_power / 10^(snr_db / 10) (in squared
    // sample units). The generator starts from a fixed seed: the same
    // settings give the same noise.
    ToneNoise(int sample_rate, double signal_power, double snr_db);

    // The noise's next sample; `phase` (radians) is the oscillator's for it.
    // Never allocates.
    double next(double phase) noexcept;

    double deviation() const noexcept { return deviation_; }

private:
    // One section of the 4th-order Butterworth low-pass (transposed direct form II).
    struct Section {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double step(double x) noexcept;
    };
    using LowPass = std::array<Section, 2>;
    static double filter(LowPass& sections, double x) noexcept;

    std::mt19937_64 generator_;
    std::normal_distribution<double> gaussian_;
    LowPass in_phase_{};
    LowPass quadrature_{};
    double input_scale_ = 0;  // of the white noise, so that the output has deviation_
    double deviation_ = 0;
    // The components at the slower rate: the last two values, and how far
    // between them the next sample lies.
    double in_phase_from_ = 0, in_phase_to_ = 0;
    double quadrature_from_ = 0, quadrature_to_ = 0;
    int step_ = 0;
};

// The fading periods TAPRIX_FADING may set, in seconds.
inline constexpr double ShortestFadingS = 1.0;
inline constexpr double LongestFadingS = 60.0;

// Slow fading (QSB): the tone's strength wanders as a path through the
// ionosphere makes it, in and out over about `period_s`. A steady part and a
// scattered part of equal mean power (Rician, K = 1: fades of 10 to 20 dB,
// seldom deeper), the scattered part complex Gaussian noise low-passed to
// 1 / period_s Hz by two one-pole sections. The gain's mean square is 1, so
// the tone's mean power, and the ratio to the noise, stay as without it.
// From a fixed seed, and already in its steady state at the first sample.
class ToneFading {
public:
    ToneFading(int sample_rate, double period_s);
    // The tone's gain for the next sample. Never allocates.
    double next() noexcept;

private:
    double step() noexcept;  // the gain one step of the slower rate on

    std::mt19937_64 generator_;
    std::normal_distribution<double> gaussian_;
    double pole_ = 0;
    double input_scale_ = 0;
    double in_phase_[2] = {0, 0};    // the two sections of each component
    double quadrature_[2] = {0, 0};
    double gain_from_ = 0, gain_to_ = 0;
    int step_ = 0;
};

}  // namespace taprix
