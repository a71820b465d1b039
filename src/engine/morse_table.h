// The code table: International Morse code (ITU-R M.1677-1) for the 48
// characters the program sounds, and the 75 characters that reach a row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace taprix {

constexpr int MorseRows = 48;
constexpr int MorseElements = 8;
constexpr int16_t element_end = 0;
constexpr int16_t element_dot = 1;
constexpr int16_t element_dash = 2;

using MorseRow = std::array<int16_t, MorseElements>;
// Rows: 0-25 A..Z; 26-37 = + . , : ? ' - ( ) / "; 38-46 1..9; 47 0.
extern const std::array<MorseRow, MorseRows> MorseTable;

// Every character with a row, in this order; the blank and NUL are not members.
inline constexpr std::string_view MorseCharset =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=+.,:?'-()/*\"";

bool in_morse_charset(char c);
// The row of c (lower case as upper case, * as X), or -1 when it has none.
int morse_row(char c);

}  // namespace taprix
