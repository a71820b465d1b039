// The console's modes: those found at start, the key mode single keys are read
// in, the line mode of read_line, and VT processing on the screen. Kept in
// plain globals so that the console control handler can put them back from
// its own thread.
#pragma once

#include <windows.h>

namespace taprix {

struct ConsoleKinds {
    bool input_is_console = false;   // else a pipe or a file: its bytes are the keys
    bool output_is_console = false;  // else a pipe or a file: it gets the VT bytes as they are
    bool output_takes_vt = false;    // the console interprets the escape sequences
};

// Saves the modes of both handles and switches a console input to the key
// mode (no line editing, no echo, Ctrl-C a control event, no Quick Edit, which
// would freeze the program mid-element at a click) and a console screen to VT
// processing. Handles that are no console are left alone.
ConsoleKinds take_console(HANDLE input, HANDLE output);
// The console's line editing and echo, for read_line.
void enter_console_line_mode();
void reenter_console_key_mode();
// The modes found at start, put back; from any thread, no-op before take_console.
void restore_console_modes() noexcept;
// Restores the modes and forgets the console (a console back end that goes away).
void release_console();

// The two calls behind all of the above, replaceable so that tests can see
// what is set without a console. nullptr restores the real ones.
using GetModeCall = BOOL(WINAPI*)(HANDLE, LPDWORD);
using SetModeCall = BOOL(WINAPI*)(HANDLE, DWORD);
void set_console_mode_calls(GetModeCall get_mode, SetModeCall set_mode);

}  // namespace taprix
