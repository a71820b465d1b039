#include "platform/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/backend.h"
#include "platform/delay_clock.h"

namespace taprix {

namespace {

class SilentSound final : public SoundOutput {
public:
    void on(int64_t) override {}
    void off(int64_t) override {}
    void set_divisor(uint16_t, int64_t) override {}
};

class UnconnectedKeying final : public KeyingOutput {
public:
    void write(uint8_t) override {}
};

// Until a console is installed (early start-up errors), write to stdout.
class PlainConsole final : public ConsoleBackend {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    bool key_waiting(bool) override { return false; }
    int read_key() override { end_program(); }
    std::string read_line(std::size_t) override { end_program(); }
    [[noreturn]] void end_program() override { std::exit(0); }
};

// Without a keying line's lateness to weigh: a silent output still keeps the
// schedule through the short stalls of a shared machine.
constexpr int64_t SilentLateLimitNs = 20'000'000;

std::unique_ptr<ConsoleBackend> console_backend = std::make_unique<PlainConsole>();
std::unique_ptr<ClockBackend> clock_backend = std::make_unique<PacedClock>();
std::unique_ptr<SoundOutput> sound_backend = std::make_unique<SilentSound>();
std::unique_ptr<KeyingOutput> keying_backend = std::make_unique<UnconnectedKeying>();
// Raw copies for the signal handlers, which must not touch the unique_ptrs.
std::atomic<SoundOutput*> sound_for_signals{sound_backend.get()};
std::atomic<KeyingOutput*> keying_for_signals{keying_backend.get()};
int timer_clock_family = 8;
// Something other than a poll happened since the last poll: the next poll is
// made inside a sending and must not wait.
bool busy_since_poll = true;

int64_t late_limit_ns() {
    const int64_t limit = sound_backend->late_limit_ns();
    return limit > 0 ? limit : SilentLateLimitNs;
}

}  // namespace

void install_console(std::unique_ptr<ConsoleBackend> console) {
    console_backend = console ? std::move(console) : std::make_unique<PlainConsole>();
}

void install_clock(std::unique_ptr<ClockBackend> clock) {
    clock_backend = clock ? std::move(clock) : std::make_unique<PacedClock>();
}

void install_sound(std::unique_ptr<SoundOutput> sound) {
    sound_for_signals.store(nullptr);
    if (sound_backend) sound_backend->close();
    sound_backend = sound ? std::move(sound) : std::make_unique<SilentSound>();
    sound_for_signals.store(sound_backend.get());
}

void install_keying(std::unique_ptr<KeyingOutput> keying) {
    keying_for_signals.store(nullptr);
    if (keying_backend) keying_backend->close();
    keying_backend = keying ? std::move(keying) : std::make_unique<UnconnectedKeying>();
    keying_for_signals.store(keying_backend.get());
}

void set_clock_family(int family) { timer_clock_family = family == 10 ? 10 : 8; }

void close_outputs() {
    sound_backend->close();
    keying_backend->close();
}

void emergency_outputs_off() noexcept {
    if (SoundOutput* sound = sound_for_signals.load()) sound->emergency_silence();
    if (KeyingOutput* keying = keying_for_signals.load()) keying->emergency_zero();
}

// ---- console ----

void print_text(std::string_view text) {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    console_backend->write(text);
}

void print_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        print_text(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    va_end(arguments);
}

void clear_screen() { print_text("\x1b[2J\x1b[H"); }

void move_cursor(int row, int column) { print_format("\x1b[%d;%dH", row, column); }

void clear_to_end() { print_text("\x1b[0J"); }

// ---- keyboard and clock ----
// Everything but a delay first waits out the delays owed (keep_schedule).
// A wait for the learner ends the running schedule: the sending after it
// starts from the moment the learner answered. A poll that finds a key at
// once is no wait.

bool key_waiting() {
    clock_backend->keep_schedule();
    const bool idle = !busy_since_poll;
    busy_since_poll = false;
    const bool waiting = console_backend->key_waiting(idle);
    if (idle) clock_backend->restart_schedule();
    return waiting;
}

int read_key() {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    if (!console_backend->key_waiting(false)) clock_backend->restart_schedule();
    return console_backend->read_key();
}

int read_key_echo() {
    const int key = read_key();
    if (key < 0x100) {
        const char byte = static_cast<char>(key);
        print_text(std::string_view(&byte, 1));
    }
    return key;
}

std::string read_line(std::size_t capacity) {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    clock_backend->restart_schedule();
    return console_backend->read_line(capacity);
}

int32_t time() {
    clock_backend->keep_schedule();
    return clock_backend->seconds();
}

void delay_loops(int32_t unit_count) {
    busy_since_poll = true;
    clock_backend->delay_loops(unit_count, late_limit_ns());
}

// ---- beeper and printer ----
// Sound changes carry their time on the schedule; the printer lines are
// written when the wait before them has ended.

void beeper_on() { sound_backend->on(clock_backend->event_time_ns(late_limit_ns())); }

void beeper_off() { sound_backend->off(clock_backend->event_time_ns(late_limit_ns())); }

void beeper_set_divisor(uint16_t divisor) {
    sound_backend->set_divisor(divisor, clock_backend->event_time_ns(late_limit_ns()));
}

void printer_data_write(uint8_t byte) {
    clock_backend->keep_schedule();
    keying_backend->write(byte);
}

int clock_family() { return timer_clock_family; }

[[noreturn]] void end_program() {
    close_outputs();
    console_backend->end_program();
    std::_Exit(0);  // a back end that returned: end anyway
}

}  // namespace taprix
