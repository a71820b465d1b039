/*
 * Runs the program against one in-memory machine, so a test needs no real keyboard, sound device
 * or waiting. The four small backends keep only a reference to the same FakePlatform. Idle polls
 * and clock calls move now_ns_ and units_, and these decide when scripted stops happen and when
 * scripted keys pass from script_ to buffer_, from which reads take them. Output goes to a
 * transcript and into a libvterm terminal, which the screen functions read back. Script the keys
 * before the program asks for them, because a blocking read with nothing left throws.
 */
#include "support/fake_platform.h"
#include "support/screen_cells.h"

#include <vterm.h>

#include <algorithm>

#include "core/random.h"
#include "core/records.h"
#include "shell/program.h"

namespace taprix::testing {

namespace {

constexpr int64_t PollStepNs = 1000000;              // an idle poll lets 1 ms pass
constexpr int64_t VirtualTimeLimitNs = 20000LL * 1000000000LL;  // a run that idles longer hangs

}  // namespace

class FakeConsole final : public ConsoleBackend {
public:
    explicit FakeConsole(FakePlatform& fake) : fake_(fake) {}
    void write(std::string_view text) override { fake_.write_output(text); }

    // A key that is already due is reported before time moves, so it costs no virtual time. A poll
    // that is not idle leaves the clock alone.
    bool key_waiting(bool idle) override {
        if (fake_.key_arrived(idle)) return true;
        if (idle) {
            // Time has to pass here, or a loop that only polls would never reach a timed key. A
            // key scripted for 5 ms is missed by five idle polls starting at 0 and found by the
            // sixth.
            fake_.now_ns_ += PollStepNs;
            fake_.take_scripted_stops();
            if (fake_.now_ns_ > VirtualTimeLimitNs)
                throw ScriptExhausted("the program polled for keys past the virtual time limit");
        }
        return false;
    }

    int read_key() override { return fake_.take_key_blocking(); }

    // The line comes back without its line end. The capacity counts one place for a terminator, as
    // a C buffer does: with 5, at most four characters are kept, and further ones are echoed but
    // not stored. With 0 nothing is stored.
    std::string read_line(std::size_t capacity) override {
        std::string line;
        for (;;) {
            const int key = fake_.take_key_blocking();
            if (key == '\r' || key == '\n') {
                fake_.write_output("\n");
                return line;
            }
            if (key == 127 || key == 8) {
                if (!line.empty()) line.pop_back();
                continue;
            }
            // Special keys lie above the byte range, and the cast below would cut them down to
            // some unrelated character.
            if (key >= 0x100) continue;
            const char byte = static_cast<char>(key);
            fake_.write_output(std::string_view(&byte, 1));
            if (capacity > 0 && line.size() < capacity - 1) line.push_back(byte);
        }
    }

    // A function that may not return can still leave by an exception; FakePlatform::run_program()
    // catches this one.
    [[noreturn]] void end_program() override { throw ProgramEnded{}; }

private:
    FakePlatform& fake_;
};

// Virtual time: each wait of the delay loop is one Morse unit.
class FakeClock final : public ClockBackend {
public:
    explicit FakeClock(FakePlatform& fake) : fake_(fake) {}

    // Parts of a second are dropped: 1.9 s of virtual time on a wall clock of 1700000000 reads
    // 1700000001.
    int32_t seconds() override {
        return static_cast<int32_t>(fake_.epoch_seconds_ + fake_.now_ns_ / 1000000000LL);
    }

    // The unit is counted before the stops are checked, so a stop scripted at unit 10 happens
    // within the tenth call. A negative count adds only the fixed part and cannot turn time back.
    void delay_loops(int32_t unit_count) override {
        ++fake_.units_;
        fake_.now_ns_ += fake_.ns_per_unit_ + std::max<int64_t>(0, unit_count) * fake_.ns_per_loop_count_;
        fake_.take_scripted_stops();
    }

    void restart_schedule() override { fake_.restarts_.push_back(fake_.units_); }

    // Pauses with no output between them share a transcript offset and are added up: three of 300
    // ms at offset 40 become one hold of 900 ms. Each of them still adds its own entry to
    // restarts_.
    void pause(int64_t duration_ns) override {
        fake_.now_ns_ += duration_ns;
        auto& holds = fake_.holds_;
        if (!holds.empty() && holds.back().transcript_offset == fake_.transcript_.size())
            holds.back().duration_ns += duration_ns;
        else
            holds.push_back({fake_.transcript_.size(), duration_ns});
        restart_schedule();
    }

    int32_t stop_count() override { return fake_.stops_; }
    int64_t event_time_ns(int64_t) override { return fake_.now_ns_; }
    // A clock whose time is all in the loop counts paces them.
    int64_t count_ns() const override { return fake_.ns_per_unit_ == 0 ? fake_.ns_per_loop_count_ : 0; }
    LocalTime local_time() override {
        return {fake_.epoch_seconds_ * 1000 + fake_.now_ns_ / 1000000, fake_.utc_offset_minutes_};
    }

private:
    FakePlatform& fake_;
};

// The stamps passed in are ignored; record() uses the virtual time and unit count of the moment of
// the call.
class FakeSound final : public SoundOutput {
public:
    explicit FakeSound(FakePlatform& fake) : fake_(fake) {}
    void on(int64_t) override { fake_.record(KeyEvent::beeper_on, 0); }
    void off(int64_t) override { fake_.record(KeyEvent::beeper_off, 0); }
    void set_divisor(uint16_t divisor, int64_t) override { fake_.record(KeyEvent::divisor, divisor); }
    void close() override { fake_.record(KeyEvent::sound_closed, 0); }
    int64_t heard_delay_ns() const override { return fake_.sound_delay_ns_; }

private:
    FakePlatform& fake_;
};

// Printer bytes go into the same list as the beeper events, so their order relative to the sound
// can be checked.
class FakeKeying final : public KeyingOutput {
public:
    explicit FakeKeying(FakePlatform& fake) : fake_(fake) {}
    void write(uint8_t byte) override { fake_.record(KeyEvent::printer, byte); }
    void close() override { fake_.record(KeyEvent::keying_closed, 0); }

private:
    FakePlatform& fake_;
};

// The program's settings are global, so they are put back first; otherwise one test would see what
// another left behind. The terminal is made before the console is installed because write_output()
// feeds it.
FakePlatform::FakePlatform() {
    reset_records();
    set_start_notice("");
    set_random_state(0);
    set_clock_family(8);
    set_sending_spacing({});
    terminal_ = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(terminal_, 1);
    screen_ = vterm_obtain_screen(terminal_);
    // libvterm wants the screen reset once before it is used.
    vterm_screen_reset(screen_, 1);
    install_console(std::make_unique<FakeConsole>(*this));
    install_clock(std::make_unique<FakeClock>(*this));
    install_sound(std::make_unique<FakeSound>(*this));
    install_keying(std::make_unique<FakeKeying>(*this));
    set_practice_record_file("");  // a test that looks at the record turns it on
    // Done last, so that a test starts with an empty list whatever the set-up recorded.
    events_.clear();
}

// The backends refer to this object, so each is replaced by nullptr while the events and the
// terminal still exist. The screen belongs to the terminal and goes with it in vterm_free().
FakePlatform::~FakePlatform() {
    install_sound(nullptr);
    install_keying(nullptr);
    install_console(nullptr);
    install_clock(nullptr);
    set_practice_record_file("");
    vterm_free(terminal_);
}

void FakePlatform::type(std::string_view keys) {
    // The cast keeps bytes above 127 positive: 0xE4 is stored as 228, where a signed char would
    // give -28.
    for (const char key : keys) script_.push_back({static_cast<unsigned char>(key), true, -1, -1});
}

void FakePlatform::type_key(int key) { script_.push_back({key, true, -1, -1}); }

// All keys of one call share one arrival time, so they can enter the buffer together, unlike those
// of type().
void FakePlatform::type_at_seconds(double seconds, std::string_view keys) {
    const auto at = static_cast<int64_t>(seconds * 1e9);
    for (const char key : keys) script_.push_back({static_cast<unsigned char>(key), false, at, -1});
}

void FakePlatform::type_at_units(int64_t units, std::string_view keys) {
    for (const char key : keys) script_.push_back({static_cast<unsigned char>(key), false, -1, units});
}

void FakePlatform::set_unit_time(int64_t ns_per_unit, int64_t ns_per_loop_count) {
    ns_per_unit_ = ns_per_unit;
    ns_per_loop_count_ = ns_per_loop_count;
}

void FakePlatform::set_wall_clock(int64_t epoch_seconds) { epoch_seconds_ = epoch_seconds; }

// Stops are taken from the front of one queue, whether set by units or by time, so they must be
// scripted in the order they fall due.
void FakePlatform::stop_at_units(int64_t units, double seconds) {
    stops_script_.push_back({units, -1, static_cast<int64_t>(seconds * 1e9)});
}

void FakePlatform::stop_at_seconds(double at_seconds, double seconds) {
    stops_script_.push_back({-1, static_cast<int64_t>(at_seconds * 1e9), static_cast<int64_t>(seconds * 1e9)});
}

// A stop moves time on and may thereby make the next one due in the same call. With stops at 1 s
// for 5 s and at 3 s for 1 s, reaching 1 s takes both and ends at 7 s.
void FakePlatform::take_scripted_stops() {
    while (!stops_script_.empty()) {
        const ScriptedStop& next = stops_script_.front();
        if (!((next.at_units >= 0 && units_ >= next.at_units) || (next.at_ns >= 0 && now_ns_ >= next.at_ns))) break;
        now_ns_ += next.duration_ns;
        ++stops_;
        stops_script_.pop_front();
    }
}

// Only the front of the script is looked at, so a key that is not due holds back all keys behind
// it. After type("ab") an idle poll moves "a" to the buffer and leaves "b" until "a" has been read
// and the program idles again.
bool FakePlatform::key_arrived(bool idle) {
    bool idle_key_taken = false;
    while (!script_.empty()) {
        const ScriptedKey& next = script_.front();
        const bool arrives = (next.at_ns >= 0 && now_ns_ >= next.at_ns) ||
                             (next.at_units >= 0 && units_ >= next.at_units) ||
                             (next.when_idle && idle && !idle_key_taken && buffer_.empty());
        if (!arrives) break;
        // A learner answers one key at a time, and only when nothing is waiting.
        if (next.when_idle) idle_key_taken = true;
        buffer_.push_back(next.key);
        script_.pop_front();
    }
    return !buffer_.empty();
}

int FakePlatform::take_key_blocking() {
    for (;;) {
        if (!buffer_.empty() || key_arrived(true)) {  // a key already typed comes first
            const int key = buffer_.front();
            buffer_.pop_front();
            return key;
        }
        // Both the buffer and the script are empty here, so no passing of time could bring a key.
        if (script_.empty()) throw ScriptExhausted("the program waits for a key the script does not have");
        ScriptedKey& next = script_.front();
        if (next.at_ns > now_ns_) now_ns_ = next.at_ns;  // the program sleeps until the key comes
        // No units pass while the program is blocked, so a key waiting for a unit count would
        // never come. Turning the front key into an idle one makes the next round take it for
        // certain.
        next.at_units = -1;
        next.when_idle = true;
    }
}

void FakePlatform::record(KeyEvent::Kind kind, int value) {
    events_.push_back({kind, value, units_, now_ns_});
}

// The transcript keeps the bytes as written, while the terminal needs a carriage return to start a
// new line at the left edge: "ab\n" is three bytes in the transcript and four for the terminal.
void FakePlatform::write_output(std::string_view text) {
    transcript_.append(text);
    std::string converted;
    converted.reserve(text.size() + 8);
    for (const char byte : text) {
        if (byte == '\n') converted.push_back('\r');  // the terminal's ONLCR
        converted.push_back(byte);
    }
    vterm_input_write(terminal_, converted.data(), converted.size());
}

std::vector<KeyEvent> FakePlatform::beeper_events() const {
    std::vector<KeyEvent> result;
    for (const KeyEvent& event : events_)
        if (event.kind == KeyEvent::beeper_on || event.kind == KeyEvent::beeper_off) result.push_back(event);
    return result;
}

std::vector<KeyEvent> FakePlatform::printer_events() const {
    std::vector<KeyEvent> result;
    for (const KeyEvent& event : events_)
        if (event.kind == KeyEvent::printer) result.push_back(event);
    return result;
}

// Events are paired by position without looking at their kind, so the list must start with a
// key-down; a last key-down without its key-up is left out. Downs at 3 and 5, ups at 4 and 8 and
// 10 units in all give "3_1 1_3|2".
std::string FakePlatform::unit_pattern(int64_t start_units) const {
    std::string pattern;
    int64_t last = start_units;
    const auto events = beeper_events();
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        if (!pattern.empty()) pattern += ' ';
        pattern += std::to_string(events[i].units - last) + "_" + std::to_string(events[i + 1].units - events[i].units);
        last = events[i + 1].units;
    }
    return pattern + "|" + std::to_string(units_ - last);
}

std::string FakePlatform::screen_at(int row, int column) const { return screen_cells_at(screen_, row, column); }

std::string FakePlatform::screen_row(int row) const { return screen_at(row, 1); }

std::string FakePlatform::screen_text() const { return screen_cells_text(screen_); }

int FakePlatform::cursor_row() const { return terminal_cursor_row(terminal_); }

int FakePlatform::cursor_column() const { return terminal_cursor_column(terminal_); }

void FakePlatform::run_program() {
    try {
        // The qualified name reaches the program's own function; without it this member would call
        // itself without end.
        taprix::run_program();
    } catch (const ProgramEnded&) {
    }
}

}  // namespace taprix::testing
