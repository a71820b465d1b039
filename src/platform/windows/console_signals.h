// What ends the program from outside on Windows: Ctrl-C, Ctrl-Break, the
// console window closed, logoff and shutdown end it as SIGINT, SIGHUP and
// SIGTERM do on Linux (tone off, keying line 0, console modes back, status
// 0, no save); a crash silences the outputs before it goes on.
#pragma once

#include <windows.h>

namespace taprix {

// The console control handler install_signal_handlers registers: holds the
// program thread, silences the outputs, restores the console modes and ends
// the process with status 0. Tests call it as the console would.
BOOL WINAPI end_on_console_control(DWORD event);

// The program's own end has begun (menu 9, end of input): a control event
// from now on only lets it go on.
void stop_taking_console_controls() noexcept;

}  // namespace taprix
