// taprix_console_child.exe: a program with the real outputs and recorded
// console modes that ends as its argument says, for the console tests.
#pragma once

#include <windows.h>

namespace taprix::console_child {

// Two made-up handles the recorded mode calls take for a console.
inline const HANDLE FakeInput = reinterpret_cast<HANDLE>(0x1110);
inline const HANDLE FakeOutput = reinterpret_cast<HANDLE>(0x2220);
constexpr DWORD FoundInputMode = 0x1F7;  // what a console starts with: line editing, echo, Quick Edit, ...
constexpr DWORD FoundOutputMode = 0x3;

// Reads the found modes for the two made-up handles; no other handle is a console.
inline BOOL WINAPI fake_get_mode(HANDLE handle, LPDWORD mode) {
    if (handle == FakeInput) *mode = FoundInputMode;
    else if (handle == FakeOutput) *mode = FoundOutputMode;
    else return FALSE;
    return TRUE;
}

}  // namespace taprix::console_child
