/*
 * Turns logged writes to the keying line into time steps measured in Morse units, then into
 * comparable tokens, spelled text and figures on how far the steps stray from whole units.
 * unit_seconds gives the unit that in_units divides by, and the resulting list feeds the token,
 * spelling and grid functions; decode_character does that conversion itself. Each step belongs to
 * the write that ends it, so a key-up carries the length of the mark before it and a key-down the
 * length of the silence.
 */
#include "linux/compare/keying_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "engine/morse_table.h"
#include "platform/delay_clock.h"

namespace taprix::compare {

namespace {

// Each pattern of the code table with the character it is sent for.
const std::map<std::string, char>& characters_by_pattern() {
    static const std::map<std::string, char> table = [] {
        std::map<std::string, char> by_pattern;
        for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=+.,:?'-()/\"")) {
            std::string pattern;
            for (const int16_t element : MorseTable[static_cast<std::size_t>(morse_row(c))]) {
                // The row's end marker stops the pattern; an element before it that is not a dot
                // counts as a dash.
                if (element == element_end) break;
                pattern.push_back(element == element_dot ? '.' : '-');
            }
            // emplace keeps the entry already there, so if two characters share a pattern, the one
            // earlier in the string wins.
            by_pattern.emplace(pattern, c);
        }
        return by_pattern;
    }();
    return table;
}

// A pattern with no character shows as #, which no character is sent for.
constexpr char NoCharacter = '#';

char character_of(const std::string& pattern) {
    const auto found = characters_by_pattern().find(pattern);
    return found == characters_by_pattern().end() ? NoCharacter : found->second;
}

}  // namespace

double unit_seconds(int32_t calibration, int16_t speed_cpm) {
    // Integer division drops the remainder: 45000 / 70 gives 642 loops. Speed 0 gives a unit of 0,
    // which in_units catches before dividing.
    const int32_t unit_count = speed_cpm > 0 ? calibration / speed_cpm : 0;
    return static_cast<double>(unit_count) * 1000 * IterationNs / 1e9;
}

std::vector<UnitWrite> in_units(const std::vector<testing::KeyingLine>& lines, double unit) {
    std::vector<UnitWrite> writes;
    for (std::size_t i = 0; i < lines.size(); ++i)
        writes.push_back({lines[i].byte, i == 0 || unit <= 0 ? 0 : (lines[i].seconds - lines[i - 1].seconds) / unit});
    return writes;
}

std::vector<std::string> units_tokens(const std::vector<UnitWrite>& writes) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        char token[32];
        // With a limit of 0.25, 3.2 units prints as "+3" and 3.3 as "+3.3?".
        const double whole = std::round(writes[i].units);
        if (i == 0)
            std::snprintf(token, sizeof token, "%02X", writes[i].byte);
        else if (std::fabs(writes[i].units - whole) <= OffGridUnits)
            std::snprintf(token, sizeof token, "+%.0f %02X", whole, writes[i].byte);
        else
            std::snprintf(token, sizeof token, "+%.1f? %02X", writes[i].units, writes[i].byte);
        tokens.emplace_back(token);
    }
    return tokens;
}

bool same_write(const UnitWrite& a, const UnitWrite& b, bool first) {
    if (a.byte != b.byte) return false;
    // The first write has no stretch before it, so its byte alone decides.
    if (first) return true;
    // 2.7 and 3.3 both count as 3 and match; 3.45 also rounds to 3 but lies more than 0.4 away, so
    // it matches nothing.
    const double whole = std::round(a.units);
    return whole == std::round(b.units) && std::fabs(a.units - whole) <= TellableUnits &&
           std::fabs(b.units - whole) <= TellableUnits;
}

std::string units_text(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < tokens.size(); ++i) text += (text.empty() ? "" : " ") + tokens[i];
    return text;
}

std::string spelled(const std::vector<UnitWrite>& writes) {
    std::string text;
    std::string pattern;
    bool down = false;
    for (const UnitWrite& write : writes) {
        const bool now_down = write.byte != 0;
        if (down && !now_down) {
            pattern.push_back(write.units < 2 ? '.' : '-');
        } else if (!down && now_down && !pattern.empty() && write.units >= 2) {
            // A silence under 2 units lies inside a character and leaves the pattern growing. A
            // gap of 15 ends the character and adds two blanks, at 15 and at 9, stopping at 3.
            text.push_back(character_of(pattern));
            pattern.clear();
            // 3 units between characters, 9 for a blank and 6 more for each further one.
            for (double gap = write.units; gap >= 6; gap -= 6) text.push_back(' ');
        }
        down = now_down;
    }
    // No key-down follows the last character, so it is added here.
    if (!pattern.empty()) text.push_back(character_of(pattern));
    return text;
}

char decode_character(const std::vector<testing::KeyingLine>& lines, double unit) {
    // One character by construction: every silence is one inside it, so a
    // key-down written late cannot split it; a mark under 2 units is a dot.
    std::string pattern;
    bool down = false;
    for (const UnitWrite& write : in_units(lines, unit)) {
        if (down && write.byte == 0) pattern.push_back(write.units < 2 ? '.' : '-');
        down = write.byte != 0;
    }
    const char c = pattern.empty() ? NoCharacter : character_of(pattern);
    // An empty log and an unknown pattern both give 0.
    return c == NoCharacter ? 0 : c;
}

double worst_off_grid(const std::vector<UnitWrite>& writes) {
    double worst = 0;
    for (std::size_t i = 1; i < writes.size(); ++i)
        worst = std::max(worst, std::fabs(writes[i].units - std::round(writes[i].units)));
    return worst;
}

std::size_t off_grid_count(const std::vector<UnitWrite>& writes) {
    std::size_t count = 0;
    // Exactly 0.25 still counts as on the grid, in step with the "?" in units_tokens.
    for (std::size_t i = 1; i < writes.size(); ++i)
        if (std::fabs(writes[i].units - std::round(writes[i].units)) > OffGridUnits) ++count;
    return count;
}

}  // namespace taprix::compare
