#include "platform/delay_clock.h"

#include <algorithm>

namespace taprix {

int64_t Schedule::next_deadline(int64_t now_ns, int64_t duration_ns, int64_t late_limit_ns) noexcept {
    if (!running_ || now_ns - deadline_ns_ > late_limit_ns) deadline_ns_ = now_ns;
    deadline_ns_ += duration_ns;
    running_ = true;
    return deadline_ns_;
}

int64_t Schedule::event_time(int64_t now_ns, int64_t late_limit_ns) const noexcept {
    return running_ && now_ns - deadline_ns_ <= late_limit_ns ? deadline_ns_ : now_ns;
}

PacedClock::PacedClock(std::unique_ptr<MachineClock> machine)
    : machine_(machine ? std::move(machine) : system_machine_clock()), stops_seen_(stop_count()) {}

int32_t PacedClock::seconds() { return system_seconds(); }

void PacedClock::delay_loops(int32_t unit_count, int64_t late_limit_ns) {
    const int64_t iterations = unit_count > 0 ? int64_t{unit_count} * 1000 : 0;
    owed_until_ns_ = schedule_.next_deadline(machine_->now_ns(), iterations * IterationNs, late_limit_ns);
    owed_ = true;
}

void PacedClock::keep_schedule() {
    if (owed_) {
        owed_ = false;
        int64_t now = machine_->now_ns();
        // A signal may end a sleep early: sleep again rather than spin the rest.
        while (owed_until_ns_ - now > spin_ns_) {
            const int64_t wake = owed_until_ns_ - spin_ns_;
            machine_->sleep_until(wake);
            now = machine_->now_ns();
            note_wake_up(now - wake);
        }
        while (now < owed_until_ns_) now = machine_->now_ns();
    }
    // The program stood still (Ctrl-Z, SIGSTOP) and was continued: as after a
    // wait for the learner, the schedule starts afresh, so that the tone does
    // not keep a deadline that passed meanwhile while the keying line is
    // written only now.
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

void PacedClock::pause(int64_t duration_ns) {
    const int64_t until = machine_->now_ns() + duration_ns;
    while (machine_->now_ns() < until) machine_->sleep_until(until);
    schedule_.restart();
}

int64_t PacedClock::event_time_ns(int64_t late_limit_ns) {
    return schedule_.event_time(machine_->now_ns(), late_limit_ns);
}

int32_t LoopClock::seconds() { return system_seconds(); }

void LoopClock::delay_loops(int32_t unit_count, int64_t) { raw_delay_loop(unit_count); }

void LoopClock::pause(int64_t duration_ns) {
    const int64_t until = monotonic_ns() + duration_ns;
    while (monotonic_ns() < until) sleep_until_ns(until);  // a signal may end a sleep early
}

}  // namespace taprix
