/*
 * A background thread sleeps to one deadline after another and keeps its greatest overshoot in an
 * atomic, readable while it runs.
 */
#include "support/wake_probe.h"

#include <algorithm>
#include <chrono>

namespace taprix::testing {

WakeProbe::WakeProbe() {
    thread_ = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        // Not a divisor of the Morse unit, so that its wake-ups fall anywhere.
        constexpr auto Period = std::chrono::microseconds(7300);
        auto deadline = Clock::now() + Period;
        while (!stop_.load()) {
            std::this_thread::sleep_until(deadline);
            const long long late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - deadline).count();
            if (late > worst_late_ns_.load()) worst_late_ns_.store(late);
            // A long delay must not count twice: woken 10 ms late, the plain next deadline would
            // already be 2.7 ms past, so it moves to 3.65 ms from now.
            deadline = std::max(deadline + Period, Clock::now() + Period / 2);
        }
    });
}

WakeProbe::~WakeProbe() {
    stop_.store(true);
    // Joining here keeps the atomics alive until the thread's last use of them.
    thread_.join();
}

}  // namespace taprix::testing
