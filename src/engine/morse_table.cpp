/*
 * Turns a character into dots and dashes in two steps: morse_row finds its row number, and
 * MorseTable holds that row's elements. The rows are derived from readable strings, so the string
 * order and the numbers in morse_row must change together.
 */
#include "engine/morse_table.h"

namespace taprix {

namespace {

// The table as a person checks it, in row order; the rows are derived from it.
constexpr std::array<std::string_view, MorseRows> CodeStrings = {
    // letters A..Z
    ".-", "-...", "-.-.", "-..", ".", "..-.", "--.", "....", "..", ".---", "-.-", ".-..", "--",
    "-.", "---", ".--.", "--.-", ".-.", "...", "-", "..-", "...-", ".--", "-..-", "-.--", "--..",
    // signs = + . , : ? ' - ( ) / "
    "-...-", ".-.-.", ".-.-.-", "--..--", "---...", "..--..", ".----.", "-....-", "-.--.",
    "-.--.-", "-..-.", ".-..-.",
    // figures 1..9, then 0
    ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----.", "-----",
};

// A sign's position here plus 26 is its row, so the order must match the signs in CodeStrings: ?
// is at 5, row 31.
constexpr std::string_view RowSigns = "=+.,:?'-()/\"";

// The table starts zeroed, and zero is element_end, so a code shorter than the row ends itself: A
// becomes 1, 2, then zeros.
constexpr std::array<MorseRow, MorseRows> derive_table() {
    std::array<MorseRow, MorseRows> table{};
    for (int row = 0; row < MorseRows; ++row) {
        const std::string_view code = CodeStrings[static_cast<std::size_t>(row)];
        for (std::size_t i = 0; i < code.size() && i < MorseElements; ++i)
            table[static_cast<std::size_t>(row)][i] = code[i] == '.' ? element_dot : element_dash;
    }
    return table;
}

}  // namespace

const std::array<MorseRow, MorseRows> MorseTable = derive_table();

bool in_morse_charset(char c) { return c != '\0' && MorseCharset.find(c) != std::string_view::npos; }

// Figures start at row 38 with 1, so 7 gives 38 + 6 = 44, while 0 comes last.
int morse_row(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c == '*') return 'X' - 'A';  // the multiplication sign is sent as X
    if (c >= '1' && c <= '9') return 38 + (c - '1');
    if (c == '0') return 47;
    if (c == '\0') return -1;
    const auto sign = RowSigns.find(c);
    return sign == std::string_view::npos ? -1 : 26 + static_cast<int>(sign);
}

}  // namespace taprix
