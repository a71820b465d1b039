#include "platform/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/system.h"
#include "platform/utf8_text.h"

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

// The installed back ends. The seam's functions reach them only through
// kept(), busy() and owing() below, which hold the seam's rules; only the
// installation, the ends of the program and the signal paths use them as
// they are.
namespace installed {
std::unique_ptr<ConsoleBackend> console = std::make_unique<PlainConsole>();
std::unique_ptr<ClockBackend> clock = std::make_unique<PacedClock>();
std::unique_ptr<SoundOutput> sound = std::make_unique<SilentSound>();
std::unique_ptr<KeyingOutput> keying = std::make_unique<UnconnectedKeying>();
}  // namespace installed

// Raw copies for the signal handlers, which must not touch the unique_ptrs.
std::atomic<SoundOutput*> sound_for_signals{installed::sound.get()};
std::atomic<KeyingOutput*> keying_for_signals{installed::keying.get()};
int timer_clock_family = 8;
Spacing spacing_setting;
// Something other than a poll or a reading of the clock happened since the
// last poll: the next poll is made inside a sending and must not wait.
bool busy_since_poll = true;
// Lines about the outputs, said again at the end.
std::vector<std::string> end_notices;
std::string start_notice_line;
// The practice record's file, "" while it is off.
std::string record_file;
// Continues after a stop, counted by the SIGCONT handler.
std::atomic<int32_t> continues{0};
static_assert(std::atomic<int32_t>::is_always_lock_free, "counted in a signal handler");

// ---- the seam's rules ----
// Everything but a delay and a sound change first waits out the delays owed:
// a delay only owes its wait (so that the waits of a dash or a gap are one
// sleep and only its end must be exact), a sound change carries the time it
// is meant for, and whatever the learner, a device or the seconds clock can
// tell happens once that time has come. Every entry point reaches the back
// ends through one of these three, so that none can forget it. (The
// program's end does not wait: it silences at once.)

struct Backends {
    ConsoleBackend& console;
    ClockBackend& clock;
    SoundOutput& sound;
    KeyingOutput& keying;
};

Backends backends() { return {*installed::console, *installed::clock, *installed::sound, *installed::keying}; }

// After the owed wait, for what only reads: the seconds clock, a poll.
Backends kept() {
    installed::clock->keep_schedule();
    return backends();
}

// After the owed wait, for what does something: the next poll is then no
// longer one of a row of polls at a prompt.
Backends busy() {
    const Backends now = kept();
    busy_since_poll = true;
    return now;
}

// Without the wait, for the delay, which owes it, and the beeper's changes,
// which carry the time they are meant for.
Backends owing() {
    busy_since_poll = true;
    return backends();
}

// How far behind its schedule the program may fall and still have the
// sound output place an event at its own sample.
int64_t late_limit_ns(const Backends& now) {
    const int64_t limit = now.sound.late_limit_ns();
    return limit > 0 ? limit : SilentLateLimitNs;
}

// The program waits for the learner: an output that lost its device may get
// it back, and the sending after the wait starts a fresh schedule.
void waiting_for_learner(const Backends& now);

}  // namespace

void install_console(std::unique_ptr<ConsoleBackend> console) {
    installed::console = console ? std::move(console) : std::make_unique<PlainConsole>();
}

void install_clock(std::unique_ptr<ClockBackend> clock) {
    installed::clock = clock ? std::move(clock) : std::make_unique<PacedClock>();
}

void install_sound(std::unique_ptr<SoundOutput> sound) {
    sound_for_signals.store(nullptr);
    if (installed::sound) installed::sound->close();
    installed::sound = sound ? std::move(sound) : std::make_unique<SilentSound>();
    sound_for_signals.store(installed::sound.get());
}

void install_keying(std::unique_ptr<KeyingOutput> keying) {
    keying_for_signals.store(nullptr);
    if (installed::keying) installed::keying->close();
    installed::keying = keying ? std::move(keying) : std::make_unique<UnconnectedKeying>();
    keying_for_signals.store(installed::keying.get());
}

void set_clock_family(int family) { timer_clock_family = family == 10 ? 10 : 8; }

void set_sending_spacing(Spacing spacing) { spacing_setting = spacing; }

Spacing sending_spacing() { return spacing_setting; }

int64_t delay_count_ns() { return kept().clock.count_ns(); }

void set_practice_record_file(std::string name) { record_file = std::move(name); }

const std::string& practice_record_file() { return record_file; }

void repeat_at_end(std::string line) { end_notices.push_back(std::move(line)); }

void set_start_notice(std::string line) { start_notice_line = std::move(line); }

std::string start_notice() { return start_notice_line; }

namespace {

void waiting_for_learner(const Backends& now) {
    if (std::string notice = now.sound.recover(); !notice.empty()) {
        print_text("\n" + notice + "\n");
        repeat_at_end(std::move(notice));
    }
    now.clock.restart_schedule();
}

}  // namespace

void close_outputs() {
    // Nothing given ahead sounds after the end.
    installed::sound->cut(monotonic_ns());
    installed::sound->close();
    installed::keying->close();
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

void write_sequence(std::string_view sequence) { busy().console.write(sequence); }

// The bytes of a UTF-8 character typed so far: its keys arrive one by one.
std::string echo_pending;

}  // namespace

std::string visible_text(std::string_view text) { return displayable(text, false); }

void print_text(std::string_view text) { busy().console.write(displayable(text, true)); }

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
// A wait for the learner ends the running schedule: the sending after it
// starts from the moment the learner answered. A poll that finds a key at
// once is no wait.

bool key_waiting() {
    const Backends now = kept();
    const bool idle = !busy_since_poll;
    busy_since_poll = false;
    if (idle) waiting_for_learner(now);
    return now.console.key_waiting(idle);
}

int read_key() {
    const Backends now = busy();
    if (!now.console.key_waiting(false)) waiting_for_learner(now);
    return now.console.read_key();
}

int read_key_echo() {
    const int key = read_key();
    if (key >= 0x100) return key;
    const auto byte = static_cast<unsigned char>(key);
    std::string echo;
    if (!echo_pending.empty()) {
        if ((byte & 0xC0) == 0x80) {
            echo_pending.push_back(static_cast<char>(byte));
            if (echo_pending.size() == utf8_length(static_cast<unsigned char>(echo_pending[0]))) {
                print_text(echo_pending);  // shown as "?" if it is no character after all
                echo_pending.clear();
            }
            return key;
        }
        echo = "?";  // a character broken off
        echo_pending.clear();
    }
    if (utf8_length(byte) > 1) {
        echo_pending.push_back(static_cast<char>(byte));
    } else if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\t') {
        echo.push_back(static_cast<char>(byte));  // these act on the cursor, as the console did
    } else {
        echo += visible_text(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    }
    if (!echo.empty()) busy().console.write(echo);
    return key;
}

std::string read_line(std::size_t capacity) {
    const Backends now = busy();
    waiting_for_learner(now);
    return now.console.read_line(capacity);
}

int32_t time() { return kept().clock.seconds(); }

namespace {

// The sound device opens beside the program: a sounding (and a measurement
// of one, before it starts) first waits for a device that is still
// starting. The wait holds the program as a stop does: the schedule starts
// afresh after it, and no measurement spans it.
void await_sound_start(const Backends& now) {
    if (!now.sound.starting()) return;
    now.clock.keep_schedule();
    now.sound.wait_until_started();
    continues.fetch_add(1);
}

}  // namespace

int32_t stop_count() {
    const Backends now = kept();
    await_sound_start(now);
    return now.clock.stop_count();
}

void hold_message() {
    const Backends now = busy();
    // In slices, so that input keeps being taken while the message stands.
    constexpr int32_t SliceMs = 20;
    for (int32_t held = 0; held < MessageHoldMs; held += SliceMs) {
        now.console.take_input();
        now.clock.pause(int64_t{SliceMs} * 1'000'000);
    }
}

void delay_loops(int32_t unit_count) {
    const Backends now = owing();
    await_sound_start(now);
    // Once a unit: the wait is owed and kept against its deadline, so taking
    // the input here costs the sending nothing.
    now.console.take_input();
    now.clock.delay_loops(unit_count);
}

// ---- beeper and printer ----
// A sound change does not wait: it goes to the sound output at once, stamped
// with the time it is meant for (the deadline of the waits before it), so
// that a stall of the program thread after it changes nothing that is heard.
// The printer lines are written when that time has come.

namespace {

enum class ToneChange { on, off, divisor };

// The beeper as the program last set it, and the stamp of that change.
bool beeper_down = false;
int64_t last_stamp_ns = 0;
// The stops counted when the sound was last given a change.
int32_t stops_at_last_stamp = 0;

// After a stop (Ctrl-Z, SIGSTOP) the tone given ahead for the time the
// program stood still did not sound with the keying line (a hold took it
// back, or the program was not there to write the line): it is taken back,
// and a tone still on sounds again from now, as the line is written now.
void follow_after_stop(const Backends& now) {
    stops_at_last_stamp = now.clock.stop_count();
    now.sound.cut(last_stamp_ns);
    if (beeper_down) now.sound.on(now.clock.event_time_ns(late_limit_ns(now)));
}

void change_beeper(ToneChange change, uint16_t divisor) {
    const Backends now = owing();
    const int32_t stops = now.clock.stop_count();
    last_stamp_ns = now.clock.event_time_ns(late_limit_ns(now));
    switch (change) {
    case ToneChange::on: now.sound.on(last_stamp_ns); break;
    case ToneChange::off: now.sound.off(last_stamp_ns); break;
    case ToneChange::divisor: now.sound.set_divisor(divisor, last_stamp_ns); break;
    }
    if (change != ToneChange::divisor) beeper_down = change == ToneChange::on;
    // A stop while the change was stamped and handed over: it may carry a
    // time from before the stop and have come after the hold that took back
    // the others.
    stops_at_last_stamp = stops;
    if (now.clock.stop_count() != stops) follow_after_stop(now);
}

}  // namespace

void beeper_on() { change_beeper(ToneChange::on, 0); }

void beeper_off() { change_beeper(ToneChange::off, 0); }

void beeper_set_divisor(uint16_t divisor) { change_beeper(ToneChange::divisor, divisor); }

void printer_data_write(uint8_t byte) {
    const Backends now = busy();
    if (now.clock.stop_count() != stops_at_last_stamp) follow_after_stop(now);
    // A line written more than the late limit after its time starts the
    // schedule afresh from here, as a late sound change does.
    now.clock.event_time_ns(late_limit_ns(now));
    now.keying.write(byte);
}

int clock_family() { return timer_clock_family; }

std::string folder_setup_command() { return system_folder_setup_command(); }

// ---- time stamps ----
// They only read, once the owed wait is over: the moment is then the
// deadline the next event would carry.

LocalTime local_time() { return kept().clock.local_time(); }

int64_t moment_ns() {
    const Backends now = kept();
    return now.clock.event_time_ns(late_limit_ns(now));
}

int64_t sound_delay_ns() { return kept().sound.heard_delay_ns(); }

[[noreturn]] void end_program() {
    close_outputs();
    // Taken first: a screen that is gone ends the program again from here.
    std::vector<std::string> notices;
    notices.swap(end_notices);
    for (const std::string& notice : notices) print_text(notice + "\n");
    installed::console->end_program();
    std::_Exit(0);  // a back end that returned: end anyway
}

}  // namespace taprix
