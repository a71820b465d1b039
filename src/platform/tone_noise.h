// Practice in noise (TAPRIX_NOISE): band-limited noise around the tone, as a
// receiver's narrow filter passes it. Complex Gaussian noise is low-passed
// to half the bandwidth and shifted up to the tone by the oscillator's own
// phase, so that the noise stays centred on the tone whatever its frequency.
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
};

}  // namespace taprix
