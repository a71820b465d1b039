#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/play_timeline.h"

namespace taprix {

namespace {

constexpr int rate = 48000;
constexpr double start_ns = 5e12;  // an arbitrary monotonic time
// A sink some 125 ppm fast, as a null sink runs, taking blocks of 10 ms.
constexpr double frame_ns = 1e9 / rate * (1 - 125e-6);
constexpr int64_t block = 480;

double true_play_ns(int64_t frame, double shift_ns = 0) { return start_ns + shift_ns + frame * frame_ns; }

// Answers every 10 ms: the frame the sink has taken (a whole block), each
// stamped a little late, now and then by milliseconds.
void answer_for(PlayTimeline& timeline, int from_block, int blocks, double shift_ns = 0) {
    for (int b = from_block; b < from_block + blocks; ++b) {
        const int64_t frame = b * block;
        const double late_ns = b % 7 == 3 ? 2'500'000.0 : b % 5 == 1 ? 300'000.0 : (b % 3) * 1'000.0;
        timeline.add(frame, true_play_ns(frame, shift_ns) + late_ns);
    }
}

}  // namespace

// What the stream writes now plays some 40 ms past the sink's last block:
// within 2 µs of the sink's clock, its late answers and its rate read off.
TEST(PlayTimeline, PlaysFramesOnTheSinksClockDespiteLateAnswers) {
    PlayTimeline timeline(rate);
    answer_for(timeline, 0, 100);
    const int64_t newest = 99 * block;
    for (const int64_t ahead : {int64_t{0}, int64_t{960}, int64_t{1920}, int64_t{4800}}) {
        double play_ns = 0;
        ASSERT_TRUE(timeline.play_time(newest + ahead, play_ns));
        EXPECT_NEAR(play_ns, true_play_ns(newest + ahead), 2'000.0) << ahead << " frames ahead";
    }
}

// A stream that ran dry plays on another timeline: after a clear only the
// new answers count, and too few of them give no time at all.
TEST(PlayTimeline, AfterAClearOnlyTheNewTimelineCounts) {
    PlayTimeline timeline(rate);
    double play_ns = 0;
    EXPECT_FALSE(timeline.play_time(0, play_ns));
    answer_for(timeline, 0, 30);
    timeline.clear();
    constexpr double stopped_ns = 500'000'000.0;
    answer_for(timeline, 30, static_cast<int>(PlayTimeline::MinAnswers) - 1, stopped_ns);
    EXPECT_FALSE(timeline.play_time(40 * block, play_ns));
    answer_for(timeline, 30 + static_cast<int>(PlayTimeline::MinAnswers) - 1, 20, stopped_ns);
    ASSERT_TRUE(timeline.play_time(50 * block + 1920, play_ns));
    EXPECT_NEAR(play_ns, true_play_ns(50 * block + 1920, stopped_ns), 2'000.0);
}

}  // namespace taprix
