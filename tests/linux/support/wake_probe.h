// How late the machine wakes a sleeping thread, measured while it lives: a
// probe thread on every processor sleeps to a deadline every 2.3 ms and the
// worst lateness is kept. A real-time output (the keying line) can be held to no
// tighter a bound than the machine gave everything else in the same stretch.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace taprix::testing {

class WakeProbe {
public:
    WakeProbe();
    ~WakeProbe();
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    double worst_late_ms() const { return static_cast<double>(worst_late_ns_.load()) / 1e6; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> worst_late_ns_{0};
    std::vector<std::thread> threads_;
};

}  // namespace taprix::testing
