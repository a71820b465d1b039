#include "linux/support/wake_probe.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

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
            started_.fetch_add(1);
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
    // Watching from here on: a loaded machine may take a while to start the threads.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started_.load() < static_cast<int>(threads_.size()) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

WakeProbe::~WakeProbe() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
}

MachineVerdict unless_held_back(double margin_ms, const std::function<void()>& body) {
    ::testing::TestPartResultArray failures;
    double late_ms = 0;
    {
        const WakeProbe probe;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            body();
        }
        late_ms = probe.worst_late_ms();
    }
    MachineVerdict verdict;
    if (failures.size() == 0) return verdict;
    std::ostringstream what;
    for (int i = 0; i < failures.size(); ++i) what << "\n" << failures.GetTestPartResult(i).message();
    if (late_ms > margin_ms) {
        verdict.held_back = true;
        std::ostringstream reason;
        reason << "not judged: a sleeping thread woke up " << late_ms << " ms late meanwhile, beyond " << margin_ms
               << " ms, and then:" << what.str();
        verdict.reason = reason.str();
        return verdict;
    }
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
        ADD_FAILURE_AT(failure.file_name() != nullptr ? failure.file_name() : "", failure.line_number())
            << failure.message() << "\n(every sleeping thread woke within " << late_ms << " ms meanwhile)";
    }
    return verdict;
}

}  // namespace taprix::testing
