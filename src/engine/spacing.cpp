#include "engine/spacing.h"

#include <algorithm>
#include <limits>

#include "core/records.h"
#include "engine/sender.h"
#include "platform/platform.h"

namespace taprix {

namespace {

// PARIS, the standard word: 31 units of dots, dashes and the gaps inside its
// characters, and 19 of spacing (four character gaps of 3, a word gap of 7).
constexpr int64_t paris_character_units = 31;
constexpr int64_t paris_spacing_units = 19;

// Waits loops counts of the delay loop, in waits that fit its argument.
void wait_loops(int64_t loops) {
    while (loops > 0) {
        const int64_t part = std::min<int64_t>(loops, std::numeric_limits<int32_t>::max());
        delay_loops(static_cast<int32_t>(part));
        loops -= part;
    }
}

FarnsworthGaps current_farnsworth_gaps() {
    return farnsworth_gaps(settings.unit_count, sending_spacing().overall_cpm, delay_count_ns(),
                           settings.calibration);
}

}  // namespace

// Farnsworth timing as the ARRL gives it (Jon Bloom, KE3Z, "A Standard for
// Morse Timing Using the Farnsworth Technique", QEX, April 1990), in words
// per minute: with characters at c and the whole at s, each word holds
//     ta = (60c - 37.2s) / (cs) = 60/s - 37.2/c seconds
// of spacing, tc = 3ta/19 after each character and tw = 7ta/19 after each
// word. 60/s is the word PARIS with its spacing at the overall speed and
// 37.2/c its 31 units of characters at 1.2/c seconds a unit. Both speeds
// count 5 characters a word (CPM = 5 x WPM); the 31 units are counted in the
// program's own unit, so that the word lasts exactly 60/s seconds whatever
// unit the calibration gave. tc is rounded to a whole loop count and tw takes
// up what the four tc of the word rounded off, so that PARIS with its
// spacing keeps its length exactly.
FarnsworthGaps farnsworth_gaps(int32_t unit_count, int16_t overall_cpm, int64_t count_ns, int32_t calibration) {
    const int64_t unit = std::max<int32_t>(unit_count, 0);
    const FarnsworthGaps standard{3 * unit, 7 * unit};
    if (overall_cpm <= 0) return standard;
    // 60/s = 300/CPM seconds, in loop counts: by the clock's own count, or by
    // the calibration, whose unit at speed c lasts 3000 / (514 c) seconds
    // and counts calibration / c loops.
    const int64_t word_loops = count_ns > 0 ? (int64_t{300'000'000'000} + overall_cpm * count_ns / 2) /
                                                  (overall_cpm * count_ns)
                                            : (int64_t{calibration} * 514 + overall_cpm * 5) / (overall_cpm * 10);
    const int64_t spacing = word_loops - paris_character_units * unit;
    if (spacing <= paris_spacing_units * unit) return standard;
    const int64_t character = (6 * spacing + paris_spacing_units) / (2 * paris_spacing_units);  // 3ta/19, rounded
    return {character, spacing - 4 * character};
}

void character_gap() {
    const Spacing spacing = sending_spacing();
    if (spacing.rule == SpacingRule::farnsworth) {
        wait_loops(current_farnsworth_gaps().character_loops - std::max<int32_t>(settings.unit_count, 0));
        return;
    }
    unit_delay();
    unit_delay();
}

void blank_gap() {
    const Spacing spacing = sending_spacing();
    if (spacing.rule == SpacingRule::farnsworth) {
        const FarnsworthGaps gaps = current_farnsworth_gaps();
        wait_loops(gaps.word_loops - gaps.character_loops);
        return;
    }
    const int units = spacing.rule == SpacingRule::standard ? 4 : 6;
    for (int unit = 0; unit < units; ++unit) unit_delay();
}

}  // namespace taprix
