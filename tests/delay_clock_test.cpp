// The paced delay loop on a scripted machine clock: where each wait ends, when
// the schedule starts afresh, and the time events are stamped with.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/delay_clock.h"
#include "platform/backend.h"
#include "support/scripted_clock.h"

namespace taprix {

namespace {

constexpr int64_t ms = 1'000'000;
constexpr int32_t Unit40ms = 320;  // 320 x 1000 x 125 ns
constexpr int64_t Limit = 20 * ms;

using testing::ScriptedClock;

struct ScriptedPacedClock {
    int64_t now = 0;
    ScriptedClock* machine = nullptr;
    std::unique_ptr<PacedClock> clock;
    ScriptedPacedClock() {
        auto scripted = std::make_unique<ScriptedClock>(now);
        machine = scripted.get();
        clock = std::make_unique<PacedClock>(std::move(scripted));
    }
    // Waits and returns the event time a key change right after it would carry.
    int64_t wait(int32_t unit_count) {
        clock->delay_loops(unit_count);
        clock->keep_schedule();
        return clock->event_time_ns(Limit);
    }
};

}  // namespace

TEST(PacedClock, WaitsEndAtDeadlinesThatTimeBetweenThemDoesNotMove) {
    ScriptedPacedClock paced;
    EXPECT_EQ(paced.wait(Unit40ms), 40 * ms + 1000);  // the first wait starts at the first reading
    const int64_t start = 1000;
    EXPECT_GE(paced.now, start + 40 * ms);
    EXPECT_LT(paced.now, start + 40 * ms + 10'000);
    // Work between the waits (a key poll, an echo, a log line) lengthens nothing.
    paced.now += 3 * ms;
    EXPECT_EQ(paced.wait(Unit40ms), start + 80 * ms);
    paced.now += 15 * ms;  // behind, but within the limit: the schedule holds
    EXPECT_EQ(paced.wait(3 * Unit40ms), start + 200 * ms);
    EXPECT_EQ(paced.wait(0), start + 200 * ms);   // no time at all
    EXPECT_EQ(paced.wait(-5), start + 200 * ms);
    // Each sleep is meant to end a spin stretch before its deadline.
    const int64_t deadlines[] = {start + 40 * ms, start + 80 * ms, start + 200 * ms};
    ASSERT_FALSE(paced.machine->sleeps.empty());
    for (const int64_t sleep : paced.machine->sleeps) {
        const int64_t* deadline = std::find_if(std::begin(deadlines), std::end(deadlines),
                                               [sleep](int64_t at) { return at > sleep; });
        ASSERT_NE(deadline, std::end(deadlines)) << sleep;
        EXPECT_GE(*deadline - sleep, MinSpinNs) << sleep;
        EXPECT_LE(*deadline - sleep, MaxSpinNs) << sleep;
    }
}

// The spin stretch follows how late the machine's sleeps end, within bounds.
TEST(PacedClock, TheSpinStretchCoversTheWakeUpDelaysSeenLately) {
    const struct {
        int64_t oversleep_ns;
        int64_t settled_spin_ns;  // after many waits
        int64_t late_ns;          // how late a wait then ends, at most
    } cases[] = {
        {0, MinSpinNs, 10'000},                 // a quiet machine: the shortest stretch
        {600'000, 900'000, 10'000},             // half as much again as the lateness
        {1'600'000, MaxSpinNs, 10'000},         // grows beyond the first stretch
        {5'000'000, MaxSpinNs, 3'000'000 + 10'000},  // never beyond the bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oversleep_ns);
        ScriptedPacedClock paced;
        paced.machine->oversleep_ns = c.oversleep_ns;
        int64_t deadline = paced.wait(Unit40ms);
        for (int wait = 0; wait < 3000; ++wait) {
            deadline += 40 * ms;
            EXPECT_EQ(paced.wait(Unit40ms), deadline);
            if (wait > 0) {
                EXPECT_LE(paced.now - deadline, c.late_ns);
            }
        }
        EXPECT_NEAR(paced.clock->spin_ns(), c.settled_spin_ns, 20'000);
    }
}

// A stop and continue within a wait: the deadline passed while the program
// stood still, so the next key change carries the time it is made, for the
// tone as for the keying line, and the schedule goes on from there.
TEST(PacedClock, AContinueAfterAStopStartsTheScheduleAfresh) {
    ScriptedPacedClock paced;
    const int64_t first = paced.wait(Unit40ms);
    paced.clock->delay_loops(Unit40ms);
    paced.now += 50 * ms;  // stopped past the deadline, by less than the limit
    count_continue();      // as the handler of SIGCONT does
    paced.clock->keep_schedule();
    const int64_t resumed = paced.clock->event_time_ns(Limit);
    EXPECT_GE(resumed, first + 50 * ms);  // not the deadline first + 40 ms
    const int64_t next = paced.wait(Unit40ms);
    EXPECT_GE(next - resumed, 40 * ms);
    EXPECT_LT(next - resumed, 40 * ms + 10'000);
    EXPECT_EQ(paced.wait(Unit40ms), next + 40 * ms);
}

// A stall that the waits after it take up changes no time (the edges were
// handed over before it, stamped); one that leaves an event more than the
// late limit behind its deadline makes it when the program comes back, and
// the schedule goes on from there without shortening the next wait.
TEST(PacedClock, FallingBehindBeyondTheLimitStartsAfreshWithoutShorteningTheWait) {
    ScriptedPacedClock paced;
    const int64_t first = paced.wait(Unit40ms);
    paced.now += 30 * ms;  // longer than the limit, shorter than the wait after it
    const int64_t second = paced.wait(Unit40ms);
    EXPECT_EQ(second, first + 40 * ms);
    paced.now += 55 * ms;  // leaves the next deadline 15 ms behind: within the limit, caught up
    EXPECT_EQ(paced.wait(Unit40ms), second + 40 * ms);
    paced.now += 70 * ms;  // leaves it 30 ms behind
    const int64_t resumed = paced.now;
    const int64_t late = paced.wait(Unit40ms);
    EXPECT_GE(late, resumed);
    EXPECT_LT(late - resumed, 10'000);
    EXPECT_EQ(paced.wait(Unit40ms), late + 40 * ms);  // the whole unit from there
    // An event made long after the last deadline carries its own time.
    paced.now += 25 * ms;
    EXPECT_GT(paced.clock->event_time_ns(Limit), late + 40 * ms + 25 * ms);
}

// An event is stamped before its wait is kept: the deadline ahead, and only
// keep_schedule() waits for it.
TEST(PacedClock, AnEventIsStampedWithTheDeadlineAheadBeforeItsWaitIsKept) {
    ScriptedPacedClock paced;
    paced.clock->delay_loops(Unit40ms);
    paced.clock->delay_loops(2 * Unit40ms);
    EXPECT_EQ(paced.clock->event_time_ns(Limit), 1000 + 120 * ms);
    EXPECT_LT(paced.now, 10'000);  // nothing waited
    EXPECT_TRUE(paced.machine->sleeps.empty());
    paced.clock->delay_loops(Unit40ms);
    EXPECT_EQ(paced.clock->event_time_ns(Limit), 1000 + 160 * ms);
    paced.clock->keep_schedule();
    EXPECT_GE(paced.now, 1000 + 160 * ms);
}

TEST(PacedClock, ARestartOrAnEarlyWakeUpIsFollowedAsItShouldBe) {
    ScriptedPacedClock paced;
    paced.wait(Unit40ms);
    paced.now += 2 * ms;  // within the limit, but the program waited for the learner
    paced.clock->restart_schedule();
    const int64_t answered = paced.now;
    EXPECT_EQ(paced.clock->event_time_ns(Limit), answered + 1000);  // no schedule: now
    const int64_t after = paced.wait(Unit40ms);
    EXPECT_GE(after - answered, 40 * ms);
    EXPECT_LT(after - answered, 40 * ms + 10'000);

    // A signal ends the sleep 30 ms early: it sleeps again instead of
    // spinning 30 ms (30000 readings of the clock).
    const int64_t readings = paced.machine->readings;
    paced.machine->wake_early_at = paced.now + 10 * ms;
    const int64_t next = paced.wait(Unit40ms);
    EXPECT_EQ(next, after + 40 * ms);
    EXPECT_LT(paced.machine->readings - readings, MaxSpinNs / 1000 + 100);
    // A sleep that ends late is caught up by the next wait, within the limit.
    paced.machine->oversleep_ns = 2 * ms;
    EXPECT_EQ(paced.wait(Unit40ms), next + 40 * ms);
    EXPECT_EQ(paced.wait(Unit40ms), next + 80 * ms);
}

TEST(PacedClock, TheWaitsOfADashAreOneSleepThatEndsAtTheLastDeadline) {
    ScriptedPacedClock paced;
    for (int unit = 0; unit < 3; ++unit) paced.clock->delay_loops(Unit40ms);
    EXPECT_LT(paced.now, 10'000);  // nothing waited yet
    paced.clock->keep_schedule();
    EXPECT_EQ(paced.clock->event_time_ns(Limit), 1000 + 120 * ms);
    ASSERT_FALSE(paced.machine->sleeps.empty());
    EXPECT_GE(paced.machine->sleeps[0], 1000 + 120 * ms - MaxSpinNs);  // no sleep ends at a unit inside
    EXPECT_GE(paced.now, 1000 + 120 * ms);
}

TEST(PacedClock, TheLoopClockHasNoSchedule) {
    LoopClock loop;
    const int64_t before = monotonic_ns();
    loop.delay_loops(0);
    const int64_t stamp = loop.event_time_ns(Limit);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, monotonic_ns());
}

// The waits of a sending sleep at the timing priority, asked for as the first
// of them sleeps; the learner is waited for without it. Waits too short to
// sleep never take it, and it is left after MaxUnsleptNs without a sleep.
TEST(PacedClock, TheWaitsOfASendingRunAtTheTimingPriorityAndTheLearnerIsWaitedForWithout) {
    ScriptedPacedClock paced;
    const auto& asked = paced.machine->priority_asked;
    paced.clock->delay_loops(Unit40ms);
    EXPECT_TRUE(asked.empty());
    for (int wait = 0; wait < 10; ++wait) paced.wait(Unit40ms);
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_TRUE(paced.clock->at_timing_priority());
    paced.clock->restart_schedule();  // a wait for the learner
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    paced.clock->pause(20 * ms);
    paced.clock->restart_schedule();
    EXPECT_EQ(asked.size(), 2u);
    // Units of 0.125 ms: every wait spins, none sleeps.
    for (int wait = 0; wait < 1000; ++wait) paced.wait(1);
    EXPECT_EQ(asked.size(), 2u);
    // Raised by a long wait, then spun for longer than the bound without a sleep.
    paced.wait(Unit40ms);
    EXPECT_TRUE(paced.clock->at_timing_priority());
    int spun = 0;
    for (; spun < 1000 && paced.clock->at_timing_priority(); ++spun) paced.wait(1);
    EXPECT_NEAR(spun * 125'000, MaxUnsleptNs, 1 * ms);
    EXPECT_FALSE(paced.clock->at_timing_priority());
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false}));
    // Where the system refuses, the waits go on as before.
    paced.machine->priority_allowed = false;
    const int64_t before = paced.wait(Unit40ms);
    EXPECT_EQ(paced.wait(Unit40ms), before + 40 * ms);
    EXPECT_FALSE(paced.clock->at_timing_priority());
}

}  // namespace taprix
