#include "platform/delay_clock.h"

#include <algorithm>

namespace taprix {

int64_t Schedule::next_deadline(int64_t now_ns, int64_t duration_ns) noexcept {
    if (!running_) deadline_ns_ = std::max(now_ns, deadline_ns_);
    deadline_ns_ += duration_ns;
    running_ = true;
    return deadline_ns_;
}

int64_t Schedule::event_time(int64_t now_ns, int64_t late_limit_ns) noexcept {
    if (!running_) return std::max(now_ns, deadline_ns_);
    if (now_ns - deadline_ns_ > late_limit_ns) deadline_ns_ = now_ns;
    return deadline_ns_;
}

PacedClock::PacedClock(std::unique_ptr<MachineClock> machine)
    : machine_(machine ? std::move(machine) : system_machine_clock()), stops_seen_(stop_count()) {}

int32_t PacedClock::seconds() { return system_seconds(); }

void PacedClock::delay_loops(int32_t unit_count) {
    notice_stops();
    const int64_t iterations = unit_count > 0 ? int64_t{unit_count} * 1000 : 0;
    schedule_.next_deadline(machine_->now_ns(), iterations * IterationNs);
    owed_ = true;
}

void PacedClock::keep_schedule() {
    if (owed_) {
        owed_ = false;
        const int64_t until = schedule_.deadline();
        int64_t now = machine_->now_ns();
        if (until - now > spin_ns_) {
            // The waits of a sending, whose ends write the keying line, run at
            // the timing priority where the system allows it (taken as the
            // first of them sleeps, so that its wake-up has it).
            if (!priority_) priority_ = machine_->set_timing_priority(true);
        } else if (priority_ && now - last_sleep_ns_ > MaxUnsleptNs) {
            leave_timing_priority();
        }
        // A signal may end a sleep early: sleep again rather than spin the rest.
        while (until - now > spin_ns_) {
            const int64_t wake = until - spin_ns_;
            machine_->sleep_until(wake);
            now = machine_->now_ns();
            last_sleep_ns_ = now;
            note_wake_up(now - wake);
        }
        while (now < until) now = machine_->now_ns();
    }
    notice_stops();
}

// The program stood still (Ctrl-Z, SIGSTOP) and was continued: as after a
// wait for the learner, the schedule starts afresh, so that the tone does not
// keep a deadline that passed meanwhile while the keying line is written only
// now.
void PacedClock::notice_stops() noexcept {
    if (const int32_t stops = stop_count(); stops != stops_seen_) {
        stops_seen_ = stops;
        schedule_.restart();
    }
}

void PacedClock::note_wake_up(int64_t late_ns) noexcept {
    // The peak halves in about 180 wake-ups, some ten seconds of sounding.
    late_peak_ns_ = std::max(late_ns, late_peak_ns_ - late_peak_ns_ / 256);
    spin_ns_ = std::clamp(late_peak_ns_ + late_peak_ns_ / 2, MinSpinNs, MaxSpinNs);
}

void PacedClock::leave_timing_priority() noexcept {
    if (!priority_) return;
    machine_->set_timing_priority(false);
    priority_ = false;
}

void PacedClock::restart_schedule() {
    // The learner is waited for at the normal priority.
    leave_timing_priority();
    schedule_.restart();
}

void PacedClock::pause(int64_t duration_ns) {
    leave_timing_priority();
    const int64_t until = machine_->now_ns() + duration_ns;
    while (machine_->now_ns() < until) machine_->sleep_until(until);
    schedule_.restart();
}

int64_t PacedClock::event_time_ns(int64_t late_limit_ns) {
    notice_stops();
    return schedule_.event_time(machine_->now_ns(), late_limit_ns);
}

int32_t LoopClock::seconds() { return system_seconds(); }

void LoopClock::delay_loops(int32_t unit_count) { raw_delay_loop(unit_count); }

void LoopClock::pause(int64_t duration_ns) {
    const int64_t until = monotonic_ns() + duration_ns;
    while (monotonic_ns() < until) sleep_until_ns(until);  // a signal may end a sleep early
}

}  // namespace taprix
