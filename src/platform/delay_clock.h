// The engine's clock. The delay loop is paced: one iteration lasts exactly
// IterationNs on the monotonic clock, so a unit of unit_count x 1000
// iterations lasts the same on every machine, whatever its processor, its
// load and the code around the loop (as it did on a fixed-clock processor
// with nothing else running). TAPRIX_DELAY=loop runs the processor's own loop.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "platform/backend.h"
#include "platform/system.h"

namespace taprix {

// 8 million iterations a second: calibration 24000 at 75 CPM gives
// unit_count 320 and a unit of 320 x 1000 x 125 ns = 40 ms.
inline constexpr int64_t IterationNs = 125;
// The wait sleeps until a stretch before its deadline and spins the rest, so
// that the sleep's own lateness stays off the deadline. The stretch follows
// how late the machine's wake-ups have come lately (a slowly decaying peak,
// half as much again), within these bounds: a quiet machine wakes within
// tens of microseconds, a shared virtual one was seen to take up to 2 ms,
// and each edge costs spinning that long.
inline constexpr int64_t MinSpinNs = 200'000;
inline constexpr int64_t MaxSpinNs = 2'000'000;

// At the timing priority (see MachineClock) the program thread never runs
// longer than this without sleeping: a sending whose waits are all shorter
// than the spin stretch (units below about 2 ms) spins at the normal one.
inline constexpr int64_t MaxUnsleptNs = 50'000'000;

// Deadlines of the waits of one sending. Pure arithmetic on the times given,
// so that it can be followed on a scripted clock.
class Schedule {
public:
    // The deadline of a wait of duration_ns that starts at now_ns: the
    // previous deadline plus the duration, so time spent between waits
    // lengthens nothing; after a restart from now, or from a deadline still
    // ahead (what was given for the time before it keeps its order).
    int64_t next_deadline(int64_t now_ns, int64_t duration_ns) noexcept;
    void restart() noexcept { running_ = false; }
    // When an event made at now_ns is meant to happen: the last deadline.
    // When that is more than late_limit_ns past (the event can no longer be
    // placed at its time) it is now, and the schedule goes on from there: it
    // never catches up by shortening what follows. Outside a schedule: now,
    // or the deadline still ahead.
    int64_t event_time(int64_t now_ns, int64_t late_limit_ns) noexcept;
    bool running() const noexcept { return running_; }
    int64_t deadline() const noexcept { return deadline_ns_; }

private:
    int64_t deadline_ns_ = INT64_MIN / 2;  // none yet: every time is after it
    bool running_ = false;
};

class PacedClock final : public ClockBackend {
public:
    explicit PacedClock(std::unique_ptr<MachineClock> machine = nullptr);
    int32_t seconds() override;
    void delay_loops(int32_t unit_count) override;
    void keep_schedule() override;
    void restart_schedule() override;
    void pause(int64_t duration_ns) override;
    int64_t event_time_ns(int64_t late_limit_ns) override;
    int64_t count_ns() const override { return IterationNs * 1000; }

    int64_t spin_ns() const noexcept { return spin_ns_; }
    bool at_timing_priority() const noexcept { return priority_; }

private:
    void note_wake_up(int64_t late_ns) noexcept;
    void notice_stops() noexcept;
    void leave_timing_priority() noexcept;

    std::unique_ptr<MachineClock> machine_;
    Schedule schedule_;
    bool owed_ = false;          // the deadline is not yet waited for
    int32_t stops_seen_ = 0;     // continues after a stop, as last seen
    // How late sleeps ended lately; until the machine is known, as late as
    // the longest stretch covers.
    int64_t late_peak_ns_ = MaxSpinNs * 2 / 3;
    int64_t spin_ns_ = MaxSpinNs;
    bool priority_ = false;      // the waits run at the timing priority
    int64_t last_sleep_ns_ = 0;  // when the thread last woke from a sleep
};

// TAPRIX_DELAY=loop: the processor's own busy loop, as fast as it runs.
class LoopClock final : public ClockBackend {
public:
    int32_t seconds() override;
    void delay_loops(int32_t unit_count) override;
    void restart_schedule() override {}
    void pause(int64_t duration_ns) override;
    int64_t event_time_ns(int64_t) override { return monotonic_ns(); }
};

// unit_count x 1000 empty iterations of one out-of-line, cache-line aligned loop.
void raw_delay_loop(int32_t unit_count) noexcept;

}  // namespace taprix
