// The serial keying output on Windows: DTR and RTS of a COM port through
// EscapeCommFunction, which tests replace to see the sequence without a port.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/backend.h"

namespace taprix {

using CommFunctionCall = BOOL(WINAPI*)(HANDLE port, DWORD function);
// nullptr restores the real EscapeCommFunction.
void set_comm_function_call(CommFunctionCall call);

// The output on a port already open (the second half of open_serial_keying):
// both lines cleared now; the output owns the handle. nullptr with `error`
// set, and the handle closed, when the lines cannot be driven.
std::unique_ptr<KeyingOutput> serial_keying_on(HANDLE port, const std::string& device, std::string& error);

}  // namespace taprix
