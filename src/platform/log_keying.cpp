// TAPRIX_KEYER=log:PATH: the printer data lines as a log, one line per write:
// seconds since the start with 6 decimals, a blank, the byte in two hex digits.
// Each line goes out with its own write, so a killed program loses none.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/delay_clock.h"
#include "platform/outputs.h"
#include "platform/system.h"

namespace taprix {

namespace {

class LogKeying final : public KeyingOutput {
public:
    LogKeying(int fd, int64_t start_ns) : fd_(fd), start_ns_(start_ns) {}
    ~LogKeying() override { close(); }

    void write(uint8_t byte) override {
        last_byte_ = byte;
        write_line(byte);
    }

    void close() override {
        if (fd_.load() < 0) return;
        if (last_byte_ != 0) write(0);
        const int fd = fd_.exchange(-1);
        if (fd >= 0) close_file(fd);
    }

    void emergency_zero() noexcept override { write_line(0); }

private:
    // Async-signal-safe: the monotonic clock, hand-made digits and write.
    void write_line(uint8_t byte) const noexcept {
        const int fd = fd_.load();
        if (fd < 0) return;
        int64_t micros = (monotonic_ns() - start_ns_) / 1000;
        if (micros < 0) micros = 0;

        char line[40];
        std::size_t length = 0;
        char digits[24];
        std::size_t count = 0;
        int64_t whole = micros / 1000000;
        do {
            digits[count++] = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole > 0);
        while (count > 0) line[length++] = digits[--count];
        line[length++] = '.';
        int64_t fraction = micros % 1000000;
        for (int place = 5; place >= 0; --place) {
            line[length + static_cast<std::size_t>(place)] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        length += 6;
        static constexpr char hex[] = "0123456789ABCDEF";
        line[length++] = ' ';
        line[length++] = hex[byte >> 4];
        line[length++] = hex[byte & 0x0F];
        line[length++] = '\n';
        write_all(fd, line, length);  // a log that cannot be written loses the line, never the program
    }

    std::atomic<int> fd_;
    int64_t start_ns_;
    uint8_t last_byte_ = 0;
};

}  // namespace

std::unique_ptr<KeyingOutput> open_log_keying(const std::string& path, std::string& error) {
    const int64_t start_ns = monotonic_ns();
    const int fd = create_output_file(path);
    if (fd < 0) {
        error = "taprix: TAPRIX_KEYER=log:" + path + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LogKeying>(fd, start_ns);
}

}  // namespace taprix
