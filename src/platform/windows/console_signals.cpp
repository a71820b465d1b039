// install_signal_handlers and start_thread_without_signals of signals.h on
// Windows. A console control handler runs on a thread of its own, beside the
// program thread, not in place of it: the program thread is held first, so
// that it cannot key or sound again once the outputs are silenced.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/backend.h"
#include "platform/dos_files.h"
#include "platform/system.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/console_signals.h"

namespace taprix {

namespace {

HANDLE program_thread = nullptr;
std::atomic<bool> ending{false};

void leave_machine_quiet() noexcept {
    emergency_outputs_off();
    restore_console_modes();
    remove_unfinished_temporary_file();
}

void hold_program_thread() noexcept {
    if (program_thread == nullptr || GetThreadId(program_thread) == GetCurrentThreadId()) return;
    if (SuspendThread(program_thread) == static_cast<DWORD>(-1)) return;
    // SuspendThread only asks; reading the thread's context waits until it stands.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(program_thread, &context);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
    leave_machine_quiet();
    return EXCEPTION_CONTINUE_SEARCH;  // the crash goes on to its usual report
}

// abort(), which std::terminate calls, raises the C runtime's SIGABRT.
void on_abort(int) { leave_machine_quiet(); }

}  // namespace

BOOL WINAPI end_on_console_control(DWORD) {
    // Every event that reaches a console program ends it: Ctrl-C, Ctrl-Break,
    // the window closed, logoff, shutdown.
    if (ending.exchange(true)) return TRUE;  // an end is under way already
    hold_program_thread();
    leave_machine_quiet();
    TerminateProcess(GetCurrentProcess(), 0);
    return TRUE;
}

void stop_taking_console_controls() noexcept { ending.store(true); }

void install_signal_handlers() {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &program_thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0);
    SetConsoleCtrlHandler(end_on_console_control, TRUE);
    SetUnhandledExceptionFilter(on_crash);
    std::signal(SIGABRT, on_abort);
}

// No signals to keep away from it on Windows.
std::thread start_thread_without_signals(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace taprix
