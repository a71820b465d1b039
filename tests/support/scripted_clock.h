// A machine clock for the paced delay loop that runs on a script: every
// reading moves time on by a microsecond, as a spin loop would see it; a
// sleep ends `oversleep_ns` after its time, or at `wake_early_at` once (a
// signal); `during_sleep` may do what happens meanwhile (a signal, a stop)
// and move time on (a wake-up that comes late).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/system.h"

namespace taprix::testing {

class ScriptedClock final : public MachineClock {
public:
    explicit ScriptedClock(int64_t& now) : now_(now) {}
    int64_t now_ns() noexcept override {
        ++readings;
        return now_ += 1000;
    }
    void sleep_until(int64_t at_ns) noexcept override {
        sleeps.push_back(at_ns);
        if (during_sleep) during_sleep(sleeps.size() - 1, at_ns);
        if (wake_early_at > 0) {
            now_ = wake_early_at;
            wake_early_at = 0;
            return;
        }
        if (at_ns > now_) now_ = at_ns;
        now_ += oversleep_ns;
    }
    bool set_timing_priority(bool raised) noexcept override {
        priority_asked.push_back(raised);
        return raised && priority_allowed;
    }
    std::vector<int64_t> sleeps;
    std::vector<bool> priority_asked;
    bool priority_allowed = true;
    int64_t readings = 0;
    int64_t oversleep_ns = 0;
    int64_t wake_early_at = 0;
    std::function<void(std::size_t sleep, int64_t until_ns)> during_sleep;

private:
    int64_t& now_;
};

}  // namespace taprix::testing
