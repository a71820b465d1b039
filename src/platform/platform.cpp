#include "platform/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/backend.h"

namespace taprix {

namespace {

class SilentSound final : public SoundOutput {
public:
    void on() override {}
    void off() override {}
    void set_divisor(uint16_t) override {}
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
    bool key_waiting() override { return false; }
    int read_key() override { end_program(); }
    std::string read_line(std::size_t) override { end_program(); }
    int32_t time() override { return static_cast<int32_t>(::time(nullptr)); }
    void unit_waited(int32_t) override {}
    [[noreturn]] void end_program() override { std::exit(0); }
};

std::unique_ptr<ConsoleBackend> console_backend = std::make_unique<PlainConsole>();
std::unique_ptr<SoundOutput> sound_backend = std::make_unique<SilentSound>();
std::unique_ptr<KeyingOutput> keying_backend = std::make_unique<UnconnectedKeying>();
// Raw copies for the signal handlers, which must not touch the unique_ptrs.
std::atomic<SoundOutput*> sound_for_signals{sound_backend.get()};
std::atomic<KeyingOutput*> keying_for_signals{keying_backend.get()};
int timer_clock_family = 8;

}  // namespace

void install_console(std::unique_ptr<ConsoleBackend> console) {
    console_backend = console ? std::move(console) : std::make_unique<PlainConsole>();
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

ConsoleBackend* installed_console() { return console_backend.get(); }
SoundOutput* installed_sound() { return sound_backend.get(); }
KeyingOutput* installed_keying() { return keying_backend.get(); }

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
    console_backend->activity();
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

bool key_waiting() { return console_backend->key_waiting(); }

int read_key() {
    console_backend->activity();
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
    console_backend->activity();
    return console_backend->read_line(capacity);
}

int32_t time() { return console_backend->time(); }

void unit_waited(int32_t unit_count) {
    console_backend->activity();
    console_backend->unit_waited(unit_count);
}

// ---- beeper and printer ----

void beeper_on() {
    console_backend->activity();
    sound_backend->on();
}

void beeper_off() {
    console_backend->activity();
    sound_backend->off();
}

void beeper_set_divisor(uint16_t divisor) {
    console_backend->activity();
    sound_backend->set_divisor(divisor);
}

void printer_data_write(uint8_t byte) {
    console_backend->activity();
    keying_backend->write(byte);
}

int clock_family() { return timer_clock_family; }

[[noreturn]] void end_program() {
    close_outputs();
    console_backend->end_program();
    std::_Exit(0);  // a back end that returned: end anyway
}

}  // namespace taprix
