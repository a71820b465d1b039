// The device calls of the parallel and serial keying outputs go through one
// replaceable function, so that tests can see them without the hardware.
#pragma once

namespace taprix {

using DeviceControl = int (*)(int fd, unsigned long request, void* argument);

// nullptr restores the real ioctl.
void set_keying_device_control(DeviceControl control);
// Used by the keying outputs (async-signal-safe: one system call).
int keying_device_control(int fd, unsigned long request, void* argument) noexcept;

}  // namespace taprix
