// The silences between characters and words (TAPRIX_SPACING). The elements
// and the gaps inside a character never change; only these do.
#pragma once

#include <cstdint>

namespace taprix {

// Farnsworth gaps in delay-loop counts (each unit_count of them one unit).
struct FarnsworthGaps {
    int64_t character_loops = 0;  // from the end of a character to the start of the next
    int64_t word_loops = 0;       // the same across a blank
};

// The gaps that make the word PARIS with its spacing last as long as at
// overall_cpm, its characters keeping their units of unit_count loops. One
// loop count lasts count_ns where the clock says; where it cannot (0), the
// calibration tells how many counts a second holds. Never shorter than the
// standard 3 and 7 units: an overall speed at or above the character speed
// is standard spacing.
FarnsworthGaps farnsworth_gaps(int32_t unit_count, int16_t overall_cpm, int64_t count_ns, int32_t calibration);

// The silence before a character, but for the one unit that send_char waits
// before its first element.
void character_gap();
// The silence of a blank: the gap between words, but for the character gap
// that the next character brings.
void blank_gap();

}  // namespace taprix
