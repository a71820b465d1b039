#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "platform/tone_renderer.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

constexpr int64_t start_ns = 1'000'000'000'000;  // an arbitrary monotonic time
constexpr int64_t ms = 1'000'000;

// The sample an edge stamped at stamp must land on, in exact integers.
int64_t expected_sample(int64_t stamp, int64_t latency, int rate) {
    return ((stamp + latency - start_ns) * rate + 500'000'000) / 1'000'000'000;
}

// Renders `total` samples in buffers of an awkward size, as a device would ask.
std::vector<int16_t> render_all(ToneRenderer& renderer, int64_t total, std::size_t buffer = 333) {
    std::vector<int16_t> samples(static_cast<std::size_t>(total));
    for (int64_t at = 0; at < total; at += static_cast<int64_t>(buffer)) {
        const auto count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(buffer), total - at));
        renderer.render(samples.data() + at, count);
    }
    return samples;
}

// Rising zero crossings per second over [from, to).
double measured_hz(const std::vector<int16_t>& samples, int64_t from, int64_t to, int rate) {
    int crossings = 0;
    int64_t first = -1, last = -1;
    for (int64_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings < 2 ? 0 : (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// The marks of `samples`, each from and to its stamps (ms after start_ns).
void expect_marks(const std::vector<int16_t>& samples, const std::vector<std::pair<int64_t, int64_t>>& marks_ms,
                  int64_t latency, int rate) {
    const auto marks = testing::find_marks(samples);
    ASSERT_EQ(marks.size(), marks_ms.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].start, expected_sample(start_ns + marks_ms[i].first * ms, latency, rate)) << "mark " << i;
        EXPECT_EQ(marks[i].start + marks[i].length, expected_sample(start_ns + marks_ms[i].second * ms, latency, rate))
            << "mark " << i;
    }
}

}  // namespace

TEST(ToneRenderer, EveryEdgeLandsOnItsOwnSample) {
    // Stamps a few nanoseconds off any sample grid, units that are not whole samples.
    const std::vector<int64_t> stamps = {start_ns + 3 * ms + 17,       start_ns + 33 * ms + 401,
                                         start_ns + 63 * ms + 29'999,  start_ns + 153 * ms + 7,
                                         start_ns + 183 * ms + 123'456, start_ns + 184 * ms + 1};
    for (const int rate : {8000, 44100, 48000, 96000}) {
        for (const int64_t latency : {int64_t{0}, 7 * ms + 333'333, 90 * ms}) {
            for (const WaveShape shape : {WaveShape::square}) {
                SCOPED_TRACE(::testing::Message() << "rate " << rate << " latency " << latency);
                ToneRenderer renderer(rate, shape, 8, latency);
                renderer.anchor(start_ns);
                for (std::size_t i = 0; i < stamps.size(); ++i)
                    renderer.post(i % 2 == 0 ? ToneEventKind::on : ToneEventKind::off, 0, stamps[i]);
                const auto samples = render_all(renderer, expected_sample(stamps.back() + 20 * ms, latency, rate));
                const auto marks = testing::find_marks(samples);
                ASSERT_EQ(marks.size(), stamps.size() / 2);
                for (std::size_t i = 0; i < marks.size(); ++i) {
                    EXPECT_EQ(marks[i].start, expected_sample(stamps[2 * i], latency, rate));
                    EXPECT_EQ(marks[i].start + marks[i].length, expected_sample(stamps[2 * i + 1], latency, rate));
                }
                EXPECT_EQ(renderer.late_edges(), 0);
                EXPECT_FALSE(renderer.sounding());
            }
        }
    }
}

TEST(ToneRenderer, ToneIsTheTimerClockOverTheDivisorAndChangesMidStream) {
    struct Case {
        int clock_family;
        int rate;
        uint16_t first_divisor, second_divisor;
        double first_hz, second_hz;
    };
    const Case cases[] = {
        {8, 48000, 2496, 1248, 800.0, 1600.0},               // whole samples per period: plain square
        {10, 48000, 3072, 1228, 800.0, 2457600.0 / 1228},    // 2001.3 Hz: band-limited
        {8, 44100, 2496, 998, 800.0, 1996800.0 / 998},       // every period fractional
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "family " << c.clock_family << " rate " << c.rate);
        ToneRenderer renderer(c.rate, WaveShape::square, c.clock_family, 10 * ms);
        renderer.anchor(start_ns);
        renderer.post(ToneEventKind::divisor, c.first_divisor, start_ns);
        renderer.post(ToneEventKind::on, 0, start_ns + 10 * ms);
        renderer.post(ToneEventKind::divisor, c.second_divisor, start_ns + 510 * ms);
        renderer.post(ToneEventKind::off, 0, start_ns + 1010 * ms);
        const auto samples = render_all(renderer, c.rate * 11 / 10, 512);
        const int64_t change = expected_sample(start_ns + 510 * ms, 10 * ms, c.rate);
        EXPECT_NEAR(measured_hz(samples, change - c.rate / 4, change - 8, c.rate), c.first_hz, c.first_hz * 0.002);
        EXPECT_NEAR(measured_hz(samples, change + 8, change + c.rate / 4, c.rate), c.second_hz, c.second_hz * 0.002);
        // The change neither gaps nor ends the tone.
        ASSERT_EQ(testing::find_marks(samples).size(), 1u);
    }
}

TEST(ToneRenderer, SineEdgesKeepElementLengthsBetweenTheirHalfAmplitudePoints) {
    // 800 Hz at 48 kHz: the carrier is sin(2π n / 60) from sample 0, so the
    // envelope can be read exactly where the carrier is large.
    const int rate = 48000;
    const int64_t latency = 15 * ms;
    ToneRenderer renderer(rate, WaveShape::sine, 8, latency);
    renderer.anchor(start_ns);
    // Dot, gap, dash of a 30 ms unit; then a 6 ms dot, barely longer than a ramp.
    const std::vector<int64_t> stamps = {start_ns + 10 * ms + 41, start_ns + 40 * ms + 41, start_ns + 70 * ms,
                                         start_ns + 160 * ms + 999, start_ns + 200 * ms, start_ns + 206 * ms};
    for (std::size_t i = 0; i < stamps.size(); ++i)
        renderer.post(i % 2 == 0 ? ToneEventKind::on : ToneEventKind::off, 0, stamps[i]);
    const auto samples = render_all(renderer, expected_sample(stamps.back() + 30 * ms, latency, rate));
    std::vector<double> at, envelope;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double carrier = std::sin(2 * std::numbers::pi * static_cast<double>(n % 60) / 60);
        if (std::abs(carrier) < 0.7) continue;
        at.push_back(static_cast<double>(n));
        envelope.push_back(samples[n] / (carrier * 0.5 * 32767));
    }
    std::vector<double> crossings;
    for (std::size_t i = 1; i < envelope.size(); ++i)
        if ((envelope[i - 1] < 0.5) != (envelope[i] < 0.5))
            crossings.push_back(at[i - 1] + (0.5 - envelope[i - 1]) / (envelope[i] - envelope[i - 1]) *
                                                (at[i] - at[i - 1]));
    ASSERT_EQ(crossings.size(), stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_NEAR(crossings[i], static_cast<double>(expected_sample(stamps[i], latency, rate)), 0.5) << "edge " << i;
    // Full amplitude in the middle of the dash, silence well between elements.
    EXPECT_NEAR(*std::max_element(envelope.begin(), envelope.end()), 1.0, 0.001);
    EXPECT_EQ(samples[static_cast<std::size_t>(expected_sample(start_ns + 55 * ms, latency, rate))], 0);
    EXPECT_EQ(renderer.late_edges(), 0);
}

TEST(ToneRenderer, AFullQueueNeverBlocksAndTheLastStateStillWins) {
    for (const bool last_down : {false, true}) {
        SCOPED_TRACE(last_down ? "ends key down" : "ends key up");
        ToneRenderer renderer(48000, WaveShape::square, 8, 10 * ms);
        renderer.anchor(start_ns);
        // Nothing renders while the program keys far more than the queue holds.
        for (int i = 0; i < 20001; ++i)
            renderer.post(i % 2 == 0 ? ToneEventKind::on : ToneEventKind::off, 0, start_ns + i * 1000);
        if (!last_down) renderer.post(ToneEventKind::off, 0, start_ns + 20001 * 1000);
        EXPECT_GT(renderer.dropped_events(), 0);
        const auto samples = render_all(renderer, 48000, 512);
        EXPECT_EQ(renderer.sounding(), last_down);
        EXPECT_EQ(samples.back() != 0, last_down);
        EXPECT_TRUE(renderer.idle());
    }
}

TEST(ToneRenderer, SilenceCutsAToneAtOnceAndIgnoresLaterEvents) {
    ToneRenderer renderer(48000, WaveShape::sine, 8, 10 * ms);
    renderer.anchor(start_ns);
    renderer.post(ToneEventKind::on, 0, start_ns);
    std::vector<int16_t> samples = render_all(renderer, 4800);
    ASSERT_TRUE(renderer.sounding());
    renderer.silence();
    renderer.post(ToneEventKind::on, 0, start_ns + 200 * ms);
    samples = render_all(renderer, 48000);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
    EXPECT_FALSE(renderer.sounding());
}

// A stop (Ctrl-Z) is an off at its own time: what was keyed before it sounds
// in its place, nothing stamped before it sounds after it, and the next on
// after it sounds again, also after a stop in the middle of an element.
TEST(ToneRenderer, AHoldIsAnOffAtItsTimeThatNothingEarlierUndoes) {
    const int rate = 48000;
    const int64_t latency = 10 * ms;
    using Events = std::vector<std::pair<ToneEventKind, int64_t>>;  // kind, ms after start
    struct Case {
        const char* name;
        Events before_hold;
        int64_t hold_ms;
        int64_t rendered_ms;  // how far the stream got before the events after the hold
        Events after_hold;
        std::vector<std::pair<int64_t, int64_t>> marks_ms;  // from and to, as stamped
    };
    const auto on = ToneEventKind::on;
    const auto off = ToneEventKind::off;
    const Case cases[] = {
        {"a dot before the stop", {{on, 10}, {off, 40}}, 50, 50, {{on, 300}, {off, 330}}, {{10, 40}, {300, 330}}},
        {"stopped in a dash", {{on, 10}}, 50, 50, {{off, 400}, {on, 500}, {off, 530}}, {{10, 50}, {500, 530}}},
        // The wait before an on ended just before the stop, the on is posted
        // after it: it sounds at most up to the stop, and not at all once the
        // stream has passed the stop.
        {"a late on, stream before the stop", {{off, 10}}, 50, 50, {{on, 45}, {off, 400}, {on, 500}, {off, 530}},
         {{45, 50}, {500, 530}}},
        {"a late on, stream past the stop", {{off, 10}}, 50, 200, {{on, 45}, {off, 400}, {on, 500}, {off, 530}},
         {{500, 530}}},
        // A character handed over ahead of its time: what was meant for after
        // the stop never sounds.
        {"a character given ahead", {{on, 10}, {off, 40}, {on, 80}, {off, 200}, {on, 240}, {off, 270}}, 90, 90,
         {{on, 500}, {off, 530}}, {{10, 40}, {80, 90}, {500, 530}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneRenderer renderer(rate, WaveShape::square, 8, latency);
        renderer.anchor(start_ns);
        for (const auto& [kind, at] : c.before_hold) renderer.post(kind, 0, start_ns + at * ms);
        std::vector<int16_t> samples = render_all(renderer, expected_sample(start_ns + c.hold_ms * ms, 0, rate));
        renderer.hold(start_ns + c.hold_ms * ms, true);
        const auto more = render_all(renderer, expected_sample(start_ns + c.rendered_ms * ms, 0, rate) -
                                                   static_cast<int64_t>(samples.size()));
        samples.insert(samples.end(), more.begin(), more.end());
        for (const auto& [kind, at] : c.after_hold) renderer.post(kind, 0, start_ns + at * ms);
        const auto rest = render_all(renderer, rate - static_cast<int64_t>(samples.size()));
        samples.insert(samples.end(), rest.begin(), rest.end());
        expect_marks(samples, c.marks_ms, latency, rate);
        EXPECT_FALSE(renderer.sounding());
    }
}

// A cut takes back the ons handed over ahead for its time and later; every
// off stays, so that no cut can leave a tone on; what is posted after it
// sounds as usual, and two cuts before the audio thread looks are one, from
// the earlier time. An on already rendered is not undone.
TEST(ToneRenderer, ACutTakesBackTheOnsGivenAheadButNoOff) {
    const int rate = 48000;
    const int64_t latency = 10 * ms;
    using Events = std::vector<std::pair<ToneEventKind, int64_t>>;  // kind, ms after start
    struct Case {
        const char* name;
        Events before_cut;
        int64_t rendered_ms;  // how far the stream got before the cut
        std::vector<int64_t> cuts_ms;
        Events after_cut;
        std::vector<std::pair<int64_t, int64_t>> marks_ms;
    };
    const auto on = ToneEventKind::on;
    const auto off = ToneEventKind::off;
    const Case cases[] = {
        {"a character given ahead", {{on, 10}, {off, 40}, {on, 80}, {off, 200}, {on, 240}, {off, 270}}, 0, {60},
         {{on, 300}, {off, 330}}, {{10, 40}, {300, 330}}},
        {"in the middle of an element", {{on, 10}, {off, 100}, {on, 140}, {off, 170}}, 0, {50}, {}, {{10, 100}}},
        {"two cuts", {{on, 10}, {off, 40}, {on, 80}, {off, 110}, {on, 150}, {off, 180}}, 0, {120, 60}, {},
         {{10, 40}}},
        {"an on already sounding", {{on, 10}, {off, 40}, {on, 80}, {off, 110}}, 95, {80}, {}, {{10, 40}, {80, 110}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneRenderer renderer(rate, WaveShape::square, 8, latency);
        renderer.anchor(start_ns);
        for (const auto& [kind, at] : c.before_cut) renderer.post(kind, 0, start_ns + at * ms);
        std::vector<int16_t> samples = render_all(renderer, expected_sample(start_ns + c.rendered_ms * ms, 0, rate));
        for (const int64_t at : c.cuts_ms) renderer.cut(start_ns + at * ms);
        for (const auto& [kind, at] : c.after_cut) renderer.post(kind, 0, start_ns + at * ms);
        const auto rest = render_all(renderer, rate - static_cast<int64_t>(samples.size()));
        samples.insert(samples.end(), rest.begin(), rest.end());
        expect_marks(samples, c.marks_ms, latency, rate);
        EXPECT_FALSE(renderer.sounding());
        EXPECT_EQ(renderer.late_edges(), 0);
    }
}

// Dots of 30 ms every 60 ms, posted 20 ms ahead of what is heard (well inside
// the latency) from when the mapping has settled (the device back end warms up
// as long), on a device whose clock runs `ppm` fast and whose reported play
// times jitter uniformly by ±jitter_ns; from step_sample on, its timeline is
// moved by step_ns (a sound server that dropped a stretch).
struct DottedDevice {
    double ns_per_sample = 0;  // of the device's own clock
    int64_t step_sample = 0;
    double step_ns = 0;
    int64_t latency = 40 * ms;
    std::vector<testing::SoundRun> marks;
    std::vector<int64_t> ons;  // the stamps of the dots' starts
    int64_t late_edges = 0;
    int64_t max_late_samples = 0;
    double true_play_ns(int64_t sample) const {
        return start_ns + static_cast<double>(sample) * ns_per_sample +
               (step_sample > 0 && sample >= step_sample ? step_ns : 0);
    }
};

DottedDevice sound_dots(double ppm, double jitter_ns, int seconds, int64_t step_sample = 0, double step_ns = 0) {
    const int rate = 48000;
    DottedDevice device;
    device.ns_per_sample = 1e9 / rate / (1 + ppm * 1e-6);
    device.step_sample = step_sample;
    device.step_ns = step_ns;
    ToneRenderer renderer(rate, WaveShape::square, 8, device.latency);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-jitter_ns, jitter_ns);
    renderer.anchor(std::llround(device.true_play_ns(0) + jitter(random)));
    const std::size_t buffer = 512;
    std::vector<int16_t> samples;
    std::vector<int16_t> chunk(buffer);
    int64_t next_on = 0;
    while (samples.size() < static_cast<std::size_t>(rate) * seconds) {
        const int64_t now = std::llround(device.true_play_ns(renderer.next_sample())) - 20 * ms;
        if (next_on == 0 && renderer.settled()) next_on = now + 10 * ms;
        while (next_on != 0 && next_on < now) {
            renderer.post(ToneEventKind::on, 0, next_on);
            renderer.post(ToneEventKind::off, 0, next_on + 30 * ms);
            device.ons.push_back(next_on);
            next_on += 60 * ms;
        }
        renderer.follow(std::llround(device.true_play_ns(renderer.next_sample()) + jitter(random)));
        renderer.render(chunk.data(), buffer);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    device.marks = testing::find_marks(samples);
    device.late_edges = renderer.late_edges();
    device.max_late_samples = renderer.max_late_samples();
    return device;
}

TEST(ToneRenderer, NoisyDeviceTimesMoveNoEdgeButDriftIsFollowed) {
    // A device running 100 ppm fast whose reported play times jitter by ±1 ms.
    const DottedDevice device = sound_dots(100, 1e6, 60);
    ASSERT_GT(device.marks.size(), 900u);
    EXPECT_EQ(device.late_edges, 0) << device.max_late_samples << " samples late";
    // 30 ms of the device's clock is 1440.14 samples; each edge is rounded to a
    // sample and the slow loop moves the mapping by well under a sample per dot.
    for (const auto& mark : device.marks) EXPECT_NEAR(static_cast<double>(mark.length), 1440.14, 1.5);
    // After a minute the sound follows the device clock: the last dot plays on time.
    const double last_on_ns = device.true_play_ns(device.marks.back().start);
    const int64_t commanded = device.ons[device.marks.size() - 1];
    EXPECT_NEAR(last_on_ns - static_cast<double>(commanded + device.latency), 0.0, 0.1e6);
}

// Each edge of the dots against the device's own time of its stamp, in ns.
std::vector<double> edge_errors(const DottedDevice& device, std::size_t first_dot = 0) {
    std::vector<double> errors;
    for (std::size_t i = first_dot; i < device.marks.size(); ++i) {
        const auto& mark = device.marks[i];
        errors.push_back(device.true_play_ns(mark.start) - static_cast<double>(device.ons[i] + device.latency));
        errors.push_back(device.true_play_ns(mark.start + mark.length) -
                         static_cast<double>(device.ons[i] + 30 * ms + device.latency));
    }
    return errors;
}

TEST(ToneRenderer, CleanDeviceTimesPlaceEveryEdgeOnTimeFromTheFirstDotOn) {
    // A device running 120 ppm fast (as the test sink does) whose reports
    // jitter by ±20 µs: its rate is learnt while the mapping settles, so even
    // the first dots play at their own time, each edge within a sample.
    const DottedDevice device = sound_dots(120, 20'000, 20);
    // The last dot may still be inside the latency when the stream ends.
    ASSERT_LE(device.marks.size(), device.ons.size());
    ASSERT_GE(device.marks.size() + 1, device.ons.size());
    ASSERT_GT(device.marks.size(), 300u);
    EXPECT_EQ(device.late_edges, 0);
    const std::vector<double> errors = edge_errors(device);
    for (std::size_t i = 0; i < errors.size(); ++i) ASSERT_LE(std::fabs(errors[i]), 1e9 / 48000) << "edge " << i;
}

TEST(ToneRenderer, ADeviceTimelineThatMovesIsFollowedAtOnceAndWithoutSwinging) {
    // At 8 s the device's timeline moves 3 ms (far beyond its ±20 µs noise,
    // far below a stall): a tenth of a second later every edge is on the
    // device's time again, and stays there.
    const int64_t step_sample = 8 * 48000;
    const DottedDevice device = sound_dots(120, 20'000, 20, step_sample, -3e6);
    ASSERT_GT(device.marks.size(), 300u);
    std::size_t first_after = 0;
    while (first_after < device.marks.size() && device.marks[first_after].start < step_sample + 48000 / 10)
        ++first_after;
    const std::vector<double> errors = edge_errors(device, first_after);
    ASSERT_GT(errors.size(), 300u);
    for (std::size_t i = 0; i < errors.size(); ++i) ASSERT_LE(std::fabs(errors[i]), 1e9 / 48000) << "edge " << i;
}

}  // namespace taprix
