// What a sound holds near a frequency, from its discrete Fourier transform
// over the whole of it (a sound that starts and ends in silence needs no
// window): the bins near the tone by the Goertzel recursion, the rest by
// Parseval's theorem.
#pragma once

#include <cstdint>
#include <vector>

namespace taprix::testing {

// The share of the energy of `samples` that lies within ±half_width_hz of
// centre_hz (both sides of zero frequency counted).
double energy_share_within(const std::vector<double>& samples, int rate, double centre_hz, double half_width_hz);
// The mean power per hertz within ±half_width_hz of centre_hz, in
// squared sample units per Hz (one-sided: the density a real filter sees).
double mean_density(const std::vector<double>& samples, int rate, double centre_hz, double half_width_hz);

std::vector<double> as_doubles(const std::vector<int16_t>& samples);

// A tone with noise, taken apart by the same tone rendered without it:
// the noisy one is scale x clean + noise, its scale found by least squares.
struct ToneAndNoise {
    double tone_power = 0;    // of the clean tone's full height (a sine's peak² / 2), scaled
    double noise_power = 0;   // mean square of the noise over the whole sound
    std::vector<double> noise;
};
ToneAndNoise separate_noise(const std::vector<double>& noisy, const std::vector<double>& clean);

}  // namespace taprix::testing
