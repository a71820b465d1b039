#include "platform/delay_clock.h"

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
    : machine_(machine ? std::move(machine) : system_machine_clock()) {}

int32_t PacedClock::seconds() { return system_seconds(); }

void PacedClock::delay_loops(int32_t unit_count, int64_t late_limit_ns) {
    const int64_t iterations = unit_count > 0 ? int64_t{unit_count} * 1000 : 0;
    int64_t now = machine_->now_ns();
    const int64_t deadline = schedule_.next_deadline(now, iterations * IterationNs, late_limit_ns);
    // A signal may end a sleep early: sleep again rather than spin the rest.
    while (deadline - now > SpinNs) {
        machine_->sleep_until(deadline - SpinNs);
        now = machine_->now_ns();
    }
    while (now < deadline) now = machine_->now_ns();
}

int64_t PacedClock::event_time_ns(int64_t late_limit_ns) {
    return schedule_.event_time(machine_->now_ns(), late_limit_ns);
}

int32_t LoopClock::seconds() { return system_seconds(); }

void LoopClock::delay_loops(int32_t unit_count, int64_t) { raw_delay_loop(unit_count); }

}  // namespace taprix
