#include "drills/character/random_groups.h"

#include "core/random.h"
#include "core/records.h"

namespace taprix {

namespace {
// Residues 0-25 letters, 26-35 digits, 36-47 symbols: kinds 3 and 4 use a prefix.
char mixed_char(int residue) {
    if (residue < 26) return static_cast<char>('A' + residue);
    if (residue < 36) return static_cast<char>('0' + (residue - 26));
    return GroupSymbols[static_cast<std::size_t>(residue - 36)];
}
}  // namespace

char random_group_char(int r, int16_t kind) {
    switch (kind) {
    case kind_letters: return static_cast<char>('A' + r % 26);
    case kind_digits: return static_cast<char>('0' + r % 10);
    case kind_symbols: return GroupSymbols[static_cast<std::size_t>(r % 12)];
    case kind_letters_digits: return mixed_char(r % 36);
    default: return mixed_char(r % 48);  // kind 4 and any value a hand-edited file holds
    }
}

void make_random_groups(int16_t chars_per_group, int16_t group_count, int16_t kind, std::string& out) {
    out.clear();
    if (group_count < 1) return;
    const int per_group = chars_per_group > 0 ? chars_per_group : 0;
    out.reserve(static_cast<std::size_t>(group_count) * static_cast<std::size_t>(per_group + 1));
    for (int group = 0; group < group_count; ++group) {
        for (int position = 0; position < per_group; ++position) out.push_back(random_group_char(rand(), kind));
        out.push_back(' ');
    }
    out.pop_back();  // the last blank is where the text ends
}

}  // namespace taprix
