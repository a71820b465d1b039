#include "linux/support/busy_cores.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace taprix::testing {

BusyCores::BusyCores() {
    for (long core = 0; core < sysconf(_SC_NPROCESSORS_ONLN); ++core) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) asm volatile("");
        }
        if (child > 0) children_.push_back(child);
    }
}

BusyCores::~BusyCores() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
}

}  // namespace taprix::testing
