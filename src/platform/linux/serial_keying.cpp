// TAPRIX_KEYER=serial:DEVICE — DTR and RTS of a serial port asserted while
// the data lines are not 0; both cleared at open (opening a port raises them)
// and at release.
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

class SerialKeying final : public KeyingOutput {
public:
    explicit SerialKeying(int fd) : fd_(fd) {}
    ~SerialKeying() override { close(); }

    void write(uint8_t byte) override {
        const int fd = fd_.load();
        if (fd >= 0) set_key_lines(fd, byte != 0);
    }

    void close() override {
        const int fd = fd_.exchange(-1);
        if (fd < 0) return;
        set_key_lines(fd, false);
        ::close(fd);
    }

    void emergency_zero() noexcept override {
        const int fd = fd_.load();
        if (fd >= 0) set_key_lines(fd, false);
    }

private:
    std::atomic<int> fd_;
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
    return std::make_unique<SerialKeying>(fd);
}

}  // namespace taprix
