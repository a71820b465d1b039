// How late the machine wakes a sleeping thread, measured while it lives: a
// probe thread sleeps to a deadline every few milliseconds and keeps the
// worst lateness. A real-time output (the keying line) can be held to no
// tighter a bound than the machine gave everything else in the same stretch.
#pragma once

#include <atomic>
#include <thread>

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
    std::thread thread_;
};

}  // namespace taprix::testing
