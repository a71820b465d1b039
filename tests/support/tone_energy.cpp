/*
 * Two of the measures rest on band_power, which sums the squared magnitudes of the transform bins
 * inside a band. It covers only the positive side, so energy_share_within and mean_density each
 * double its result before scaling it. separate_noise works without a transform: it fits the clean
 * sound to the noisy one and keeps what is left over.
 */
#include "support/tone_energy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace taprix::testing {

namespace {

// Σ |X_k|² over the bins within the band, by the Goertzel recursion; `bins`
// says how many there were.
double band_power(const std::vector<double>& samples, int rate, double centre_hz, double half_width_hz, int& bins) {
    const auto n = static_cast<double>(samples.size());
    // Bin k lies at k * rate / n Hz, and rounding inwards keeps only bins inside the band. With
    // 48000 samples at 48000 Hz, 800 ± 10 Hz gives k = 790 to 810, which is 21 bins.
    const auto first = static_cast<long>(std::ceil((centre_hz - half_width_hz) * n / rate));
    const auto last = static_cast<long>(std::floor((centre_hz + half_width_hz) * n / rate));
    double power = 0;
    bins = 0;
    for (long k = first; k <= last; ++k) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * static_cast<double>(k) / n);
        double s1 = 0, s2 = 0;
        for (const double x : samples) {
            const double s = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // The last two states are enough for the squared magnitude, so no complex numbers are
        // needed.
        power += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        ++bins;
    }
    return power;
}

}  // namespace

double energy_share_within(const std::vector<double>& samples, int rate, double centre_hz, double half_width_hz) {
    double energy = 0;
    for (const double x : samples) energy += x * x;
    int bins = 0;
    // Parseval: Σ x² = Σ |X_k|² / N over all bins; the band and its mirror.
    const double within = 2 * band_power(samples, rate, centre_hz, half_width_hz, bins) / static_cast<double>(samples.size());
    // Silence and an empty input have no energy and give a share of 0.
    return energy > 0 ? within / energy : 0;
}

double mean_density(const std::vector<double>& samples, int rate, double centre_hz, double half_width_hz) {
    int bins = 0;
    const double power = band_power(samples, rate, centre_hz, half_width_hz, bins);
    const auto n = static_cast<double>(samples.size());
    // Each bin holds |X_k|² / N² of the mean power, twice for both sides,
    // over rate / N Hz.
    return bins == 0 ? 0 : 2 * power / (n * n) / bins / (rate / n);
}

std::vector<double> as_doubles(const std::vector<int16_t>& samples) {
    return std::vector<double>(samples.begin(), samples.end());
}

ToneAndNoise separate_noise(const std::vector<double>& noisy, const std::vector<double>& clean) {
    ToneAndNoise parts;
    const std::size_t n = std::min(noisy.size(), clean.size());
    if (n == 0) return parts;
    double cross = 0, clean_energy = 0, peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        cross += noisy[i] * clean[i];
        clean_energy += clean[i] * clean[i];
        peak = std::max(peak, clean[i]);
    }
    // Minimising the squared remainder gives this quotient. A silent clean sound gives scale 0, so
    // everything in the noisy one counts as noise.
    const double scale = clean_energy > 0 ? cross / clean_energy : 0;
    parts.noise.resize(n);
    double noise_energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        parts.noise[i] = noisy[i] - scale * clean[i];
        noise_energy += parts.noise[i] * parts.noise[i];
    }
    // A clean peak of 1000 at scale 0.5 gives 500² / 2 = 125000.
    parts.tone_power = peak * scale * peak * scale / 2;
    parts.noise_power = noise_energy / static_cast<double>(n);
    return parts;
}

}  // namespace taprix::testing
