#include "platform/system.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "platform/backend.h"
#include "platform/dos_files.h"
#include "platform/linux/terminal.h"
#include "platform/linux/terminal_modes.h"

namespace taprix {

namespace {

// Every signal whose default action ends the process ends it the program's
// way: silent, lines at 0, terminal restored, exit status 0. The real-time
// signals, whose default also ends it, are added at run time.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};
// Faults (and a debugger's or a filter's traps) keep their crash.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
// Job control: the program stops, silent, and sounds again once continued.
constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The actions found for the crash signals: the default one, or a sanitizer's
// handler that reports the fault; the crash goes on with it.
struct sigaction previous_crash_action[NSIG];

// A stack for the handlers, so that a stack overflow still silences the tone.
alignas(16) char handler_stack[64 * 1024];

void leave_machine_quiet() noexcept {
    emergency_outputs_off();
    restore_terminal_modes();
    end_on_fresh_line();
    remove_unfinished_temporary_file();
}

void on_ending_signal(int) {
    leave_machine_quiet();
    _exit(0);
}

void on_crash_signal(int number, siginfo_t* info, void*) {
    leave_machine_quiet();
    sigaction(number, &previous_crash_action[number], nullptr);
    // A fault happens again when the instruction is retried, now reaching the
    // previous action with its own details; a sent signal is sent again. It
    // stays blocked, and so pending, until this handler returns.
    if (info == nullptr || info->si_code <= 0 || number == SIGABRT || number == SIGQUIT) raise(number);
}

// A process group that no job-control shell watches (the program started as
// a session leader, as by "xterm -e taprix" or "tmux new taprix") is never
// stopped: the kernel drops the stop. Then the program does nothing at all
// either. (Plain system calls, safe in a handler.)
bool stop_would_take() noexcept {
    const pid_t parent = getppid();
    return getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
}

void on_stop_signal(int number) {
    if (!stop_would_take()) return;
    const int saved_errno = errno;
    // Silent and lines at 0 for the stop, but not for good: the outputs sound
    // again after the continue.
    hold_outputs();
    restore_terminal_modes();
    // Stop for real with the default action; execution resumes here on SIGCONT.
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    struct sigaction ours {};
    sigaction(number, &stop_default, &ours);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, number);
    sigset_t previous;
    pthread_sigmask(SIG_UNBLOCK, &unblock, &previous);
    raise(number);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(number, &ours, nullptr);
    // Continued, or never stopped (an orphaned process group ignores the stop).
    release_outputs();
    resume_terminal_mode();
    errno = saved_errno;
}

// Also after a SIGSTOP, which no handler sees.
void on_continue_signal(int) {
    const int saved_errno = errno;
    count_continue();
    resume_terminal_mode();
    errno = saved_errno;
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer report ends the process without a signal.
void on_sanitizer_death() { leave_machine_quiet(); }
#endif

void set_action(int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(number, &action, nullptr);
}

void use_handler_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // one is set (a sanitizer's)
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    sigaltstack(&stack, nullptr);
}

}  // namespace

void install_signal_handlers() {
    use_handler_stack();
    for (const int number : EndingSignals) set_action(number, on_ending_signal, SA_RESTART);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) set_action(number, on_ending_signal, SA_RESTART);
    for (const int number : CrashSignals) {
        struct sigaction action {};
        action.sa_sigaction = on_crash_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(number, &action, &previous_crash_action[number]);
    }
    for (const int number : StopSignals) set_action(number, on_stop_signal, SA_RESTART);
    set_action(SIGCONT, on_continue_signal, SA_RESTART);
    // A closed output is seen as a failed write, which ends the program.
    set_action(SIGPIPE, SIG_IGN, 0);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
}

std::thread start_thread_without_signals(std::function<void()> body) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace taprix
