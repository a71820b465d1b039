#include "platform/linux/timing_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace taprix {

namespace {

// Above every ordinary process, so that a busy machine cannot hold back the
// wake-up that writes the keying line, and below the sound servers' own
// threads (PulseAudio's at 5, PipeWire's at 20 or more), so that the program
// never delays the sound it feeds. RLIMIT_RTPRIO of 1 (limits.conf's rtprio)
// is enough for it.
constexpr int TimingPriority = 1;
// A fault at that priority must never hold a processor: once the thread has
// run this long without sleeping the kernel sends SIGXCPU, which ends the
// program the program's way (silent, the keying line at 0), and at the hard
// limit it kills it. The waits sleep at every element and spin 2 ms at most.
constexpr rlim_t RunLimitUs = 200'000;
constexpr rlim_t HardRunLimitUs = 400'000;

bool refused = false;  // the program thread's own

bool bound_running_time() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > HardRunLimitUs) limit.rlim_max = HardRunLimitUs;
    const rlim_t soft = std::min(RunLimitUs, limit.rlim_max);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > soft) limit.rlim_cur = soft;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;  // lowering is always allowed
}

}  // namespace

bool set_thread_timing_priority(bool raised) noexcept {
    sched_param param{};
    // Threads started meanwhile (a sound device's, reopened) run at the ordinary priority.
    if (!raised) {
        sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
        return false;
    }
    if (refused) return false;
    param.sched_priority = TimingPriority;
    refused = !bound_running_time() || sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0;
    return !refused;
}

}  // namespace taprix
