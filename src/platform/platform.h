// The operations the engine, the drills and the shell may use to reach the
// machine: console, keyboard, clock, beeper, printer data lines and program end.
// Nothing outside src/platform/ touches a terminal, a device or a clock directly;
// files have their own small seam in dos_files.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taprix {

// ---- console output (texts are UTF-8 in the program; the back end converts) ----
void clear_screen();                      // ESC[2J, then ESC[H so the cursor is homed as on DOS
void move_cursor(int row, int column);    // ESC[row;columnH, both counted from 1
void clear_to_end();                      // ESC[0J
// Written at the cursor, "\n" starts the next row. Control bytes other than
// line ends, carriage returns and tabs are shown in caret form (ESC as ^[),
// a byte that is no UTF-8 (or a C1 control) as "?": only the three
// operations above send escape sequences.
void print_text(std::string_view text);
void print_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every control byte of text in caret form, tabs and line ends too: for
// quoting a line of a file exactly.
std::string visible_text(std::string_view text);

// ---- keyboard ----
// Keys are bytes 0..255; Return reads as 13. A terminal escape sequence (arrow or
// function key) arrives as the single value NonMorseKey, never as its letters.
constexpr int NonMorseKey = 0x100;
bool key_waiting();                       // never waits inside a sending; see the back ends
int read_key();                           // waits, no echo
// Waits, then writes the key at the cursor: Return, line feed, backspace and
// tab act on the cursor, other control keys are shown in caret form, and the
// bytes of a typed UTF-8 character are written once it is whole.
int read_key_echo();
// Reads one edited line; keeps at most capacity - 1 bytes (the capacity counts the
// terminator as the prompts' buffers do); the line end is not kept.
std::string read_line(std::size_t capacity);

// ---- clock ----
int32_t time();                           // the system clock in whole seconds
// How often the program has been stopped (Ctrl-Z) and continued since it started.
int32_t stop_count();
// Keeps what was just written on the screen for MessageHoldMs without reading
// a key, for a message that a screen clear follows at once.
constexpr int32_t MessageHoldMs = 1500;
void hold_message();

// ---- time stamps (the practice record) ----
struct LocalTime {
    int64_t unix_ms = 0;             // milliseconds since 1970-01-01 00:00 UTC
    int32_t utc_offset_minutes = 0;  // of the local time zone at that moment (+540 in Japan)
};
LocalTime local_time();  // the wall clock now, in the local time zone
// Days since 1970-01-01 of a date of the Gregorian calendar, and back: the
// arithmetic of the local time's calendar, for whoever writes or reads one.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
void civil_from_days(int64_t days, int64_t& year, int64_t& month, int64_t& day);
// Where the program stands on the monotonic clock, in ns (any origin; only
// differences count): within a sending the deadline of its last wait, which
// is when the key event made next takes effect; else now.
int64_t moment_ns();
// How long after its moment a key-down or key-up is heard from the sound
// output: its latency, or 0 where nobody hears it as it is made (silence, a
// WAV file).
int64_t sound_delay_ns();

// ---- the practice record (TAPRIX_RECORD) ----
inline constexpr std::string_view PracticeRecordName = "TAPRIX.CSV";
// The file the record goes to (PracticeRecordName in the practice folder
// unless the learner named another), or "" when it is off. Off until the
// platform is started from the environment, so tests choose.
const std::string& practice_record_file();

// ---- the delay loop: the engine's one clock ----
// Waits unit_count x 1000 iterations (none for 0 or less). The real clock
// paces each iteration at 125 ns; the fake platform advances its virtual
// clock and counts units with it.
void delay_loops(int32_t unit_count);

// ---- the spacing of a sending (TAPRIX_SPACING, read at start) ----
enum class SpacingRule {
    original,    // 3 units between characters, 9 between words: the program's own
    standard,    // 3 and 7
    farnsworth,  // elements at the set speed, gaps stretched 3 : 7 to an overall speed
};
struct Spacing {
    SpacingRule rule = SpacingRule::original;
    int16_t overall_cpm = 0;  // farnsworth: the speed of the whole text
};
Spacing sending_spacing();
// How long one count of delay_loops lasts (1000 iterations) where the clock
// paces it, in ns; 0 where the processor's own loop runs, whose speed only
// the calibration tells.
int64_t delay_count_ns();

// ---- beeper and printer data lines ----
// The beeper's timer clock for a clock family (8 or 10); the tone is this
// clock / divisor Hz.
constexpr int32_t timer_clock_hz(int family) { return family == 10 ? 2457600 : 1996800; }
// The tone the beeper sounds before a divisor is loaded, and the program's
// default tone, so that the two never differ.
constexpr int16_t DefaultToneHz = 800;
void beeper_on();
void beeper_off();
void beeper_set_divisor(uint16_t divisor);
void printer_data_write(uint8_t byte);
int clock_family();                       // 8 or 10: which timer clock drives the beeper

// ---- start-up ----
// A line the learner must read before the first screen, because the program
// runs other than asked (no sound device could be opened: it runs silent);
// empty when there is none. The shell shows it and waits for a key.
std::string start_notice();

// ---- installation ----
// The command that fills the current folder with the bundled data, as this
// program was installed ("taprix-init-folder") or built in a clone (the
// script's path there).
std::string folder_setup_command();

// ---- program end ----
// Silences the tone, sets the keying line to 0, restores the terminal and ends
// with exit status 0. Every end of the program goes through here.
[[noreturn]] void end_program();

}  // namespace taprix
