// The tone's style (TAPRIX_WAVE=sine:MS): a raised-cosine rise and fall of
// the time set, centred on each edge, every element alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/tone_renderer.h"

namespace taprix {

TEST(ToneStyle, ASineRisesAndFallsOverItsTimeAndEveryElementSoundsTheSame) {
    constexpr int64_t start_ns = 1'000'000'000'000;
    constexpr int64_t ms = 1'000'000;
    for (const int64_t ramp_ms : {1, 5, 10}) {
        SCOPED_TRACE(ramp_ms);
        ToneStyle style(WaveShape::sine);
        style.ramp_ns = ramp_ms * ms;
        ToneRenderer renderer(48000, style, 8, 0);
        renderer.anchor(start_ns);
        // Two elements of 60 ms, the second 180.5 ms after the first: not a
        // whole number of the 800 Hz tone's periods (60 samples) apart.
        const int64_t ons[] = {20 * ms, 200 * ms + 500'000};
        for (const int64_t on : ons) {
            renderer.post(ToneEventKind::on, 0, start_ns + on);
            renderer.post(ToneEventKind::off, 0, start_ns + on + 60 * ms);
        }
        std::vector<int16_t> samples(48000 * 3 / 10);
        renderer.render(samples.data(), samples.size());
        const double ramp = static_cast<double>(ramp_ms * 48);  // in samples
        // The raised cosine from silence to full over the ramp, its 50 % point on the edge.
        const auto step = [ramp](double from_edge) {
            const double x = from_edge / ramp + 0.5;
            return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x);
        };
        std::vector<std::vector<int16_t>> elements;
        for (const int64_t on : ons) {
            const int64_t edge = on * 48 / ms;
            const int64_t end = edge + 60 * 48;
            // The carrier crosses zero upwards at the rise's edge: its peaks
            // come a quarter period after, every period, and there the
            // sample is the envelope's height.
            for (int64_t n = edge - 600 + 15; n < end + 600; n += 60) {
                const double envelope = step(static_cast<double>(n - edge)) - step(static_cast<double>(n - end));
                EXPECT_NEAR(samples[static_cast<std::size_t>(n)], 0.5 * 32767 * envelope, 1.0) << "sample " << n;
            }
            const auto lead = static_cast<int64_t>(ramp / 2);
            elements.emplace_back(samples.begin() + edge - lead, samples.begin() + end + lead);
        }
        EXPECT_TRUE(elements[0] == elements[1]);
        // Full height between the ramps.
        EXPECT_EQ(*std::max_element(elements[0].begin(), elements[0].end()), 16384);
    }
}

}  // namespace taprix
