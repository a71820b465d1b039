// The tests' stand-in for the machine: scripted keys, a virtual clock that never
// sleeps, the output rendered on an 80x25 terminal emulator, and every key
// event recorded with the Morse units elapsed before it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"

struct VTerm;
struct VTermScreen;

namespace taprix::testing {

// end_program() in the fake: unwinds to the test.
struct ProgramEnded {};
// The program asked for a key after the script ran out (or waited too long).
struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct KeyEvent {
    enum Kind { beeper_on, beeper_off, divisor, printer, sound_closed, keying_closed };
    Kind kind;
    int value;          // divisor or printer byte
    int64_t units;      // unit_delay calls made before this event
    int64_t virtual_ns; // virtual time of the event
};

class FakePlatform {
public:
    // Installs itself as console, sound and keying; resets the global records
    // and seeds the generator with 0.
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // ---- the script ----
    // Keys the learner types when the program waits for input (a blocking read,
    // or polls made back to back), one at a time and only when no typed key is
    // still unread. "\r" is Return.
    void type(std::string_view keys);
    // Keys that arrive at an absolute virtual time (seconds since the start).
    void type_at_seconds(double seconds, std::string_view keys);
    // Keys that arrive once this many Morse units have been waited in all.
    void type_at_units(int64_t units, std::string_view keys);
    // A special key (escape sequence, NonMorseKey) typed like type().
    void type_key(int key);

    // ---- the clock ----
    // Virtual time per Morse unit: fixed part plus a part per loop of unit_count.
    void set_unit_time(int64_t ns_per_unit, int64_t ns_per_loop_count = 0);
    void set_wall_clock(int64_t epoch_seconds);  // what time() reads at virtual 0
    // local_time(): the wall clock above to the millisecond of virtual time,
    // in a zone this far from UTC (0 unless set).
    void set_utc_offset_minutes(int32_t minutes) { utc_offset_minutes_ = minutes; }
    // How long after its stamp the fake sound output says a change is heard.
    void set_sound_delay_ns(int64_t ns) { sound_delay_ns_ = ns; }
    int64_t virtual_ns() const { return now_ns_; }
    void advance(int64_t ns) { now_ns_ += ns; }
    int64_t units() const { return units_; }
    // The unit counts at which the program waited for the learner, so that the
    // sending after it started a fresh schedule.
    const std::vector<int64_t>& schedule_restarts() const { return restarts_; }
    // The learner stops the program (Ctrl-Z) once this many units have been
    // waited, and continues it `seconds` later.
    void stop_at_units(int64_t units, double seconds);
    // The same at a virtual time, seen while the program polls for a key.
    void stop_at_seconds(double at_seconds, double seconds);
    int32_t stops() const { return stops_; }

    // A message held on the screen: where in the transcript, for how long.
    struct Hold {
        std::size_t transcript_offset;
        int64_t duration_ns;
    };
    // Consecutive pauses of hold_message() are one hold.
    const std::vector<Hold>& holds() const { return holds_; }

    // ---- what came out ----
    const std::vector<KeyEvent>& events() const { return events_; }
    std::vector<KeyEvent> beeper_events() const;   // on/off only
    std::vector<KeyEvent> printer_events() const;
    // The sounding as "silence_down" pairs in units since start_units, then "|"
    // and the units waited after the last key-up: "E" in a text is "3_1|0".
    std::string unit_pattern(int64_t start_units = 0) const;
    void clear_events() { events_.clear(); }
    const std::string& transcript() const { return transcript_; }  // every byte written
    void clear_transcript() { transcript_.clear(); }
    std::string screen_row(int row) const;              // 1-based, trailing blanks cut
    std::string screen_at(int row, int column) const;   // from that column on
    std::string screen_text() const;                    // all 25 rows joined by '\n'
    int cursor_row() const;
    int cursor_column() const;

    // Runs the whole program; returns when it ended (ProgramEnded) and throws
    // ScriptExhausted when it asks for more keys than the script has.
    void run_program();

private:
    friend class FakeConsole;
    friend class FakeSound;
    friend class FakeKeying;
    friend class FakeClock;
    struct ScriptedKey {
        int key;
        bool when_idle;
        int64_t at_ns;     // -1: not timed
        int64_t at_units;  // -1: not by units
    };
    bool key_arrived(bool idle);
    int take_key_blocking();
    void record(KeyEvent::Kind kind, int value);
    void write_output(std::string_view text);

    std::deque<ScriptedKey> script_;
    std::deque<int> buffer_;  // keys typed and not yet read
    int64_t now_ns_ = 0;
    int64_t epoch_seconds_ = 1700000000;
    int32_t utc_offset_minutes_ = 0;
    int64_t sound_delay_ns_ = 0;
    int64_t ns_per_unit_ = 1000000;  // 1 ms of virtual time per unit by default
    int64_t ns_per_loop_count_ = 0;
    int64_t units_ = 0;
    std::vector<int64_t> restarts_;
    struct ScriptedStop {
        int64_t at_units;  // -1: by time
        int64_t at_ns;     // -1: by units
        int64_t duration_ns;
    };
    void take_scripted_stops();
    std::deque<ScriptedStop> stops_script_;
    int32_t stops_ = 0;
    std::vector<Hold> holds_;
    std::vector<KeyEvent> events_;
    std::string transcript_;
    VTerm* terminal_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

}  // namespace taprix::testing
