// How late the machine wakes a sleeping thread, measured while it lives: a
// probe thread on every processor sleeps to a deadline every 2.3 ms and the
// worst lateness is kept. A real-time output (the keying line) can be held to no
// tighter a bound than the machine gave everything else in the same stretch.
// Given a process, it also keeps the longest the machine left that process's
// main thread waiting to run (its scheduler's run delay, read every
// millisecond): a thread that spins to its deadline is held back by being
// preempted as well, which no sleeping probe sees.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace taprix::testing {

class WakeProbe {
public:
    explicit WakeProbe(pid_t watched = 0);
    ~WakeProbe();
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    double worst_late_ms() const {
        return static_cast<double>(std::max(worst_late_ns_.load(), watched_wait_ns_.load())) / 1e6;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> started_{0};
    std::atomic<long long> worst_late_ns_{0};
    std::atomic<long long> watched_wait_ns_{0};
    std::vector<std::thread> threads_;
};

// Whether a timing test's failures are the program's. `body` runs with a
// probe beside it; its failures stand when the machine woke every sleeping
// thread within `margin_ms` meanwhile. Beyond that they cannot be told from
// the machine's own stall: they are held back, and `held_back` gives the
// reason for the test's skip. A body that passes passes, whatever the machine did.
struct MachineVerdict {
    bool held_back = false;
    std::string reason;
};
MachineVerdict unless_held_back(double margin_ms, const std::function<void()>& body);

}  // namespace taprix::testing
