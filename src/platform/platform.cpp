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
Spacing spacing_setting;
// Something other than a poll happened since the last poll: the next poll is
// made inside a sending and must not wait.
bool busy_since_poll = true;
// Lines about the outputs, said again at the end.
std::vector<std::string> end_notices;
// Continues after a stop, counted by the SIGCONT handler.
std::atomic<int32_t> continues{0};
static_assert(std::atomic<int32_t>::is_always_lock_free, "counted in a signal handler");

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

void set_sending_spacing(Spacing spacing) { spacing_setting = spacing; }

Spacing sending_spacing() { return spacing_setting; }

int64_t delay_count_ns() { return clock_backend->count_ns(); }

void repeat_at_end(std::string line) { end_notices.push_back(std::move(line)); }

namespace {

// At a wait for the learner: an output that lost its device may get it back.
void recover_outputs() {
    std::string notice = sound_backend->recover();
    if (notice.empty()) return;
    print_text("\n" + notice + "\n");
    repeat_at_end(std::move(notice));
}

}  // namespace

void close_outputs() {
    sound_backend->close();
    keying_backend->close();
}

void emergency_outputs_off() noexcept {
    if (SoundOutput* sound = sound_for_signals.load()) sound->emergency_silence();
    if (KeyingOutput* keying = keying_for_signals.load()) keying->emergency_zero();
}

void hold_outputs() noexcept {
    if (SoundOutput* sound = sound_for_signals.load()) sound->hold();
    if (KeyingOutput* keying = keying_for_signals.load()) keying->hold();
}

void release_outputs() noexcept {
    if (SoundOutput* sound = sound_for_signals.load()) sound->release();
}

void count_continue() noexcept { continues.fetch_add(1); }

int32_t ClockBackend::stop_count() { return continues.load(); }

// ---- console ----
// Only the program's own escape sequences reach the terminal as such: every
// other control byte of a text (a word of a data file, an echoed key) is shown
// in caret form (^[), so that no file or key can reset, recolour or switch the
// terminal's character set.

namespace {

// The length of the well-formed UTF-8 character at text[at], 0 when none starts there.
std::size_t utf8_character_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

void append_caret(std::string& out, unsigned char byte) {
    out.push_back('^');
    out.push_back(byte == 0x7F ? '?' : static_cast<char>(byte + 0x40));
}

// `keep_layout`: line ends, carriage returns and tabs act as they are.
std::string displayable(std::string_view text, bool keep_layout) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if ((byte >= 0x20 && byte != 0x7F) || (keep_layout && (byte == '\n' || byte == '\r' || byte == '\t')))
                out.push_back(static_cast<char>(byte));
            else
                append_caret(out, byte);
            ++at;
            continue;
        }
        const std::size_t length = utf8_character_length(text, at);
        // A C1 control (U+0080 to U+009F) or a byte that is no UTF-8.
        if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
            out.push_back('?');
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

void write_sequence(std::string_view sequence) {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    console_backend->write(sequence);
}

// The bytes of a UTF-8 character typed so far: its keys arrive one by one.
std::string echo_pending;

}  // namespace

std::string visible_text(std::string_view text) { return displayable(text, false); }

void print_text(std::string_view text) {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    console_backend->write(displayable(text, true));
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

void clear_screen() { write_sequence("\x1b[2J\x1b[H"); }

void move_cursor(int row, int column) {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
    write_sequence(std::string_view(sequence, static_cast<std::size_t>(length)));
}

void clear_to_end() { write_sequence("\x1b[0J"); }

// ---- keyboard and clock ----
// Everything but a delay first waits out the delays owed (keep_schedule).
// A wait for the learner ends the running schedule: the sending after it
// starts from the moment the learner answered. A poll that finds a key at
// once is no wait.

bool key_waiting() {
    clock_backend->keep_schedule();
    const bool idle = !busy_since_poll;
    busy_since_poll = false;
    if (idle) recover_outputs();
    const bool waiting = console_backend->key_waiting(idle);
    if (idle) clock_backend->restart_schedule();
    return waiting;
}

int read_key() {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    if (!console_backend->key_waiting(false)) {
        recover_outputs();
        clock_backend->restart_schedule();
    }
    return console_backend->read_key();
}

int read_key_echo() {
    const int key = read_key();
    if (key >= 0x100) return key;
    const auto byte = static_cast<unsigned char>(key);
    std::string echo;
    if (!echo_pending.empty()) {
        if ((byte & 0xC0) == 0x80) {
            echo_pending.push_back(static_cast<char>(byte));
            const auto lead = static_cast<unsigned char>(echo_pending[0]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (echo_pending.size() == length) {
                print_text(echo_pending);
                echo_pending.clear();
            }
            return key;
        }
        echo = "?";  // a character broken off
        echo_pending.clear();
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        echo_pending.push_back(static_cast<char>(byte));
    } else if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\t') {
        echo.push_back(static_cast<char>(byte));  // these act on the cursor, as the console did
    } else {
        echo += visible_text(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    }
    if (!echo.empty()) {
        busy_since_poll = true;
        console_backend->write(echo);
    }
    return key;
}

std::string read_line(std::size_t capacity) {
    clock_backend->keep_schedule();
    busy_since_poll = true;
    recover_outputs();
    clock_backend->restart_schedule();
    return console_backend->read_line(capacity);
}

int32_t time() {
    clock_backend->keep_schedule();
    return clock_backend->seconds();
}

int32_t stop_count() { return clock_backend->stop_count(); }

void hold_message() {
    busy_since_poll = true;
    // In slices, so that input keeps being taken while the message stands.
    constexpr int32_t SliceMs = 20;
    for (int32_t held = 0; held < MessageHoldMs; held += SliceMs) {
        console_backend->take_input();
        clock_backend->pause(int64_t{SliceMs} * 1'000'000);
    }
}

void delay_loops(int32_t unit_count) {
    busy_since_poll = true;
    // Once a unit: the wait is owed and kept against its deadline, so taking
    // the input here costs the sending nothing.
    console_backend->take_input();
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
    // Taken first: a screen that is gone ends the program again from here.
    std::vector<std::string> notices;
    notices.swap(end_notices);
    for (const std::string& notice : notices) print_text(notice + "\n");
    console_backend->end_program();
    std::_Exit(0);  // a back end that returned: end anyway
}

}  // namespace taprix
