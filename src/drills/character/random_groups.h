// Random character groups: the one source of random characters of the
// character drills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taprix {

// The 12 symbols in the order a residue picks them (not the code table's order).
inline constexpr std::string_view GroupSymbols = ".,:?'-()=/+\"";

// The character that draw r gives in kind (0..3; any other value as kind 4).
char random_group_char(int r, int16_t kind);

// Fills out with group_count groups of chars_per_group characters, one blank
// between groups: group_count x (chars_per_group + 1) - 1 characters. Exactly
// one rand() draw per character, in text order; blanks take none. A
// chars_per_group of 0 or less gives group_count - 1 blanks and no draw; a
// group_count below 1 gives the empty text. The caller keeps the size within
// its own capacity (the block drill's limit, or 1 x 1 for the check).
void make_random_groups(int16_t chars_per_group, int16_t group_count, int16_t kind, std::string& out);

}  // namespace taprix
