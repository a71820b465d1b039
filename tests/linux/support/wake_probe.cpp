#include "linux/support/wake_probe.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

namespace taprix::testing {

namespace {

// The run delay of /proc/PID/task/PID/schedstat (time on a run queue, in ns),
// or -1 when it cannot be read (the process has ended).
long long run_delay_ns(int fd) {
    char text[128];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long running = 0, waiting = 0;
    return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? static_cast<long long>(waiting) : -1;
}

}  // namespace

WakeProbe::WakeProbe(pid_t watched) {
    if (watched > 0) {
        const std::string path = "/proc/" + std::to_string(watched) + "/task/" + std::to_string(watched) + "/schedstat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            threads_.emplace_back([this, fd] {
                started_.fetch_add(1);
                long long previous = run_delay_ns(fd);
                while (!stop_.load() && previous >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    const long long now = run_delay_ns(fd);
                    if (now < 0) break;
                    // What the thread waited between two readings: its longest wait, or a few added up.
                    for (long long seen = watched_wait_ns_.load();
                         now - previous > seen && !watched_wait_ns_.compare_exchange_weak(seen, now - previous);) {
                    }
                    previous = now;
                }
                close(fd);
            });
        }
    }
    // One probe on every processor this process may run on: a wake-up held
    // back on the processor the measured thread happened to run on is seen there.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        for (long cpu = 0; cpu < std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)) && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(static_cast<int>(cpu), &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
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
        reason << "not judged: the machine held a thread back " << late_ms << " ms meanwhile, beyond " << margin_ms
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
