/*
 * Passes each device call to the replacement function if one is set, otherwise to the system's
 * ioctl.
 */
#include "platform/linux/keying_ports.h"

#include <sys/ioctl.h>

#include <atomic>

namespace taprix {

namespace {
// Read from signal handlers too: an atomic pointer, lock-free.
std::atomic<DeviceControl> device_control{nullptr};
static_assert(std::atomic<DeviceControl>::is_always_lock_free, "read in a signal handler");
}  // namespace

void set_keying_device_control(DeviceControl control) { device_control.store(control); }

int keying_device_control(int fd, unsigned long request, void* argument) noexcept {
    // Loaded once into a local, so a change to nullptr between the test and the call does no harm.
    if (const DeviceControl control = device_control.load()) return control(fd, request, argument);
    return ::ioctl(fd, request, argument);
}

}  // namespace taprix
