// What the program asks of the page it runs in (web/page.js): the terminal,
// the keys, the sound, the serial port, the practice folder's store and the
// settings of the page's address. The calls marked "yields" give the page
// back to the browser until they return: only these three waits do (a sleep,
// a wait for a key, the store of the folder), so keys arrive and the screen is
// drawn while the program sleeps or waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taprix {

// ---- clock and end ----
void page_sleep_ms(double duration_ms);  // yields
// Ctrl-C was typed: the page has already silenced the tone and set the
// keying lines to 0; the program must end.
bool page_interrupted();
// Shows that the program has ended and never returns to it (yields for good).
[[noreturn]] void page_end();

// ---- the practice folder ----
// Writes the folder through to IndexedDB; false when the browser refused.
bool page_store_folder();  // yields

// ---- start-up ----
void page_report_problem(const std::string& line);
// Whether this tab holds the practice folder: another tab of the page has
// the same folder, and the two would save over each other's files.
bool page_folder_taken();
// The value of a setting of the page's address by the name of its
// environment variable (TAPRIX_WAVE for ?wave=), false when not given.
bool page_setting(const char* name, std::string& value);

// ---- terminal ----
void page_write(std::string_view bytes);
// Keys typed and not yet taken: bytes of their UTF-8, an escape sequence
// (an arrow or function key) as one NonMorseKey. Waits until one is there
// or timeout_ms has passed (negative: without limit); true when one is.
bool page_wait_for_key(double timeout_ms);  // yields unless a key is waiting
bool page_key_waiting();
int page_take_key();  // the next key; only when one is waiting

// ---- sound ----
// False, with the reason, when the page cannot sound.
bool page_sound_open(bool sine, double ramp_ms, int32_t timer_clock_hz, std::string& error);
// Tone on (1), off (0) or a new divisor (2) at the monotonic time at_ns.
void page_sound_event(int kind, uint16_t divisor, int64_t at_ns);
// The program waits for the learner: the next sending maps afresh onto the
// sound's frames.
void page_sound_new_sending();
// How far in the past an event may be stamped and still land on its frame.
int64_t page_sound_late_limit_ns();
// How long after its stamp an edge is heard.
int64_t page_sound_heard_delay_ns();
void page_sound_silence();

// ---- serial keying (Web Serial) ----
// False, with the reason, when no port was granted.
bool page_serial_open(std::string& error);
void page_serial_set(bool asserted);
void page_serial_close();

}  // namespace taprix
