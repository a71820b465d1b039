// TAPRIX_KEYER=parport:DEVICE — the eight data lines of a parallel port
// through Linux ppdev: claimed at open, 0 at open and at release.
#include <fcntl.h>
#include <linux/ppdev.h>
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

// Owns the descriptor of a port that is already claimed. Once fd_ is -1 the port is closed, and
// write(), close() and emergency_zero() do nothing.
class ParportKeying final : public KeyingOutput {
public:
    explicit ParportKeying(int fd) : fd_(fd) {}
    ~ParportKeying() override { close(); }

    void write(uint8_t byte) override { set_lines(byte); }

    void close() override {
        // The exchange hands the descriptor to one caller only, so a close() followed by the
        // destructor closes it once.
        const int fd = fd_.exchange(-1);
        if (fd < 0) return;
        unsigned char zero = 0;
        // The lines go to 0 while the claim still holds; the release comes after.
        keying_device_control(fd, PPWDATA, &zero);
        keying_device_control(fd, PPRELEASE, nullptr);
        ::close(fd);
    }

    void emergency_zero() noexcept override { set_lines(0); }

private:
    void set_lines(uint8_t byte) noexcept {
        const int fd = fd_.load();
        if (fd < 0) return;
        // The request takes a pointer to the value, hence the local copy.
        unsigned char lines = byte;
        keying_device_control(fd, PPWDATA, &lines);
    }

    std::atomic<int> fd_;
};

}  // namespace

std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error) {
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Kept because building the message may change errno before the tests below.
        const int cause = errno;
        error = "taprix: cannot open the parallel port " + device + ": " + std::strerror(cause);
        if (cause == EACCES || cause == EPERM) error += " (ppdev needs membership in the lp group)";
        if (cause == ENOENT) error += " (is the ppdev module loaded?)";
        return nullptr;
    }
    if (keying_device_control(fd, PPCLAIM, nullptr) != 0) {
        const int cause = errno;
        error = "taprix: cannot claim the parallel port " + device + ": " + std::strerror(cause);
        // Replaces the message instead of adding to it: the device does not know the request, so
        // it is of another kind.
        if (cause == ENOTTY || cause == EINVAL) error = "taprix: " + device + " is not a ppdev parallel port";
        ::close(fd);
        return nullptr;
    }
    unsigned char zero = 0;
    if (keying_device_control(fd, PPWDATA, &zero) != 0) {
        error = "taprix: cannot set the data lines of " + device + ": " + std::strerror(errno);
        // The claim has succeeded by now, so this path gives it back before closing.
        keying_device_control(fd, PPRELEASE, nullptr);
        ::close(fd);
        return nullptr;
    }
    // From here the object owns the descriptor.
    return std::make_unique<ParportKeying>(fd);
}

}  // namespace taprix
