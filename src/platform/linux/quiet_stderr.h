// ALSA reports every probe of an absent card on stderr, PortAudio its
// assertions, ALSA an underrun from the audio thread: none of it is the
// learner's business. The sound libraries' output is held back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace taprix {

// From the moment a sound device is first looked for, the standard error
// leads nowhere for the rest of the run (the libraries run on threads of
// their own, at any time); the program's own lines (report_problem) and a
// sanitizer's reports still reach where the standard error went.
void send_library_output_away();
// Where the program's own lines go: the standard error as it was at start.
int own_error_output();

// For the length of a scope (a benchmark's own probe of the device).
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

}  // namespace taprix
