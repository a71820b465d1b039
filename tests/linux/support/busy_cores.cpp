/*
 * Loads the machine by forking one endlessly spinning child for each processor this process may
 * use. The destructor kills and reaps them.
 */
#include "linux/support/busy_cores.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace taprix::testing {

BusyCores::BusyCores() {
    // Every processor this process may run on (taskset may allow fewer than the machine has).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                          : sysconf(_SC_NPROCESSORS_ONLN);
    for (long core = 0; core < cores; ++core) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) asm volatile("");
        }
        // Only real children are kept: a failed fork gives -1, and kill(-1) would signal every
        // process it may reach.
        if (child > 0) children_.push_back(child);
    }
}

BusyCores::~BusyCores() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
}

}  // namespace taprix::testing
