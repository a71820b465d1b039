// TAPRIX_KEYER=serial:DEVICE — DTR and RTS of a serial port asserted while
// the data lines are not 0; both cleared at open (opening a port raises them)
// and at release. While the port is ours its modes carry HUPCL, so that the
// kernel drops DTR and RTS when the last descriptor closes: also after a
// SIGKILL, which no handler sees. Every end the program sees puts the
// port's modes back as they were found.
#include <asm/termbits.h>  // the kernel's termios of TCGETS and TCSETS
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/keying_ports.h"
#include "platform/backend.h"
#include "platform/system.h"

namespace taprix {

namespace {

bool set_key_lines(int fd, bool asserted) noexcept {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return keying_device_control(fd, asserted ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

// One system call each: safe in a signal handler.
bool set_port_modes(int fd, const termios& modes) noexcept {
    termios copy = modes;
    return keying_device_control(fd, TCSETS, &copy) == 0;
}

class SerialKeying final : public KeyingOutput {
public:
    SerialKeying(int fd, const termios& found_modes) : fd_(fd), found_modes_(found_modes) {}
    ~SerialKeying() override { close(); }

    void write(uint8_t byte) override {
        const int fd = fd_.load();
        if (fd >= 0) set_key_lines(fd, byte != 0);
    }

    void close() override {
        const int fd = fd_.exchange(-1);
        if (fd < 0) return;
        set_key_lines(fd, false);
        set_port_modes(fd, found_modes_);
        ::close(fd);
    }

    // The end from a signal handler: the lines off and the modes as found.
    void emergency_zero() noexcept override {
        const int fd = fd_.load();
        if (fd < 0) return;
        set_key_lines(fd, false);
        set_port_modes(fd, found_modes_);
    }

    // Ctrl-Z: the lines off; the modes stay ours for the continue.
    void hold() noexcept override {
        const int fd = fd_.load();
        if (fd >= 0) set_key_lines(fd, false);
    }

private:
    std::atomic<int> fd_;
    const termios found_modes_;
};

}  // namespace

std::unique_ptr<KeyingOutput> open_serial_keying(const std::string& device, std::string& error) {
    // Non-blocking: a port without carrier must not hang the open.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        error = "taprix: cannot open the serial port " + device + ": " + std::strerror(cause);
        if (cause == EACCES || cause == EPERM) error += " (serial ports need membership in the dialout group)";
        return nullptr;
    }
    if (!set_key_lines(fd, false)) {
        const int cause = errno;
        error = "taprix: cannot control DTR and RTS of " + device + ": " + std::strerror(cause);
        if (cause == ENOTTY || cause == EINVAL) error = "taprix: " + device + " has no DTR and RTS lines to key";
        ::close(fd);
        return nullptr;
    }
    termios found_modes{};
    bool modes_set = keying_device_control(fd, TCGETS, &found_modes) == 0;
    if (modes_set) {
        termios hang_up = found_modes;
        hang_up.c_cflag |= HUPCL;
        modes_set = set_port_modes(fd, hang_up);
    }
    if (!modes_set) {
        // A port that a kill could leave keyed is not used.
        error = "taprix: cannot set the modes of " + device + " (HUPCL): " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SerialKeying>(fd, found_modes);
}

}  // namespace taprix
