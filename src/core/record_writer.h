// Writing the practice record. A drill begins an item with its choices, the
// sounding adds what it did, and the after-drill prompt (or the drill, for an
// answer of the single-character check or a line of keyboard sounding) ends
// it: its line is appended whole to practice_record_file() at that moment. An
// item that never ends (Ctrl-C, a kill) writes nothing, and the lines before
// it stay as they were. Nothing is written while the record is off, nor
// before the first item ends, so a run that sounds nothing leaves no file. A
// record that cannot be written is said once, in one line, and practice goes
// on (each later item tries again, silently).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/practice_record.h"

namespace taprix {

// The item about to sound: its drill and choices. The speed and tone come
// from the settings; `again` when the same item sounds once more (R, the
// repeat count, a retry after a miss), so that its repeat count goes up.
void begin_record_item(RecordItem item, bool again);
// The item begun and not yet ended, or nullptr.
RecordItem* record_item();
// Its sounding begins now (its time) and ends now (its sounding time, none
// when the program was stopped meanwhile). The end returns its moment
// (moment_ns).
void mark_sounding_start();
int64_t mark_sounding_end();
// The item ends at the moment `ended_ns` as `end` says: its item time (none
// when the program was stopped since it began) and its line is written.
void end_record_item(std::string_view end, bool paused, int64_t ended_ns);
// Whole milliseconds of a duration in ns, rounded to the nearest.
int64_t rounded_ms(int64_t ns);

// As at the start of the program: no item, nothing said yet.
void reset_record_writer();

}  // namespace taprix
