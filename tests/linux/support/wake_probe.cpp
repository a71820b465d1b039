#include "linux/support/wake_probe.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace taprix::testing {

WakeProbe::WakeProbe() {
    // One probe on every processor: a wake-up held back on the processor the
    // measured thread happened to run on is seen there.
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long cpu = 0; cpu < processors; ++cpu) {
        threads_.emplace_back([this, cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(static_cast<int>(cpu), &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);  // unpinned if refused
            using Clock = std::chrono::steady_clock;
            // Shorter than the holds it should see, and not a divisor of the
            // Morse unit, so that its wake-ups fall anywhere.
            constexpr auto Period = std::chrono::microseconds(2300);
            auto deadline = Clock::now() + Period;
            while (!stop_.load()) {
                std::this_thread::sleep_until(deadline);
                const long long late =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - deadline).count();
                for (long long seen = worst_late_ns_.load(); late > seen && !worst_late_ns_.compare_exchange_weak(seen, late);) {
                }
                deadline = std::max(deadline + Period, Clock::now() + Period / 2);
            }
        });
    }
}

WakeProbe::~WakeProbe() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
}

}  // namespace taprix::testing
