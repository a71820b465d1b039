// The program thread's timing priority on Linux (see MachineClock).
#pragma once

namespace taprix {

// Raised: SCHED_FIFO at the lowest real-time priority, with RLIMIT_RTTIME
// bounding it; false (and not asked again) where RLIMIT_RTPRIO and the
// privileges do not allow it. Not raised: back to SCHED_OTHER.
bool set_thread_timing_priority(bool raised) noexcept;

}  // namespace taprix
