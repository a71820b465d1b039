// The program's one UTF-8 rule, for the screen, the echo and the consoles:
// a character is well formed only in its shortest form, as a code point up to
// U+10FFFF that is no surrogate. 0xC0 and 0xC1 (which could only start an
// overlong form) and 0xF5 to 0xFF start no character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace taprix {

// The number of bytes of the UTF-8 character that starts with `lead`: 2 to 4
// for a lead byte, 1 for a byte that starts none (ASCII, a continuation byte
// or one that is never UTF-8), so that it stands alone.
std::size_t utf8_length(unsigned char lead);

// The length of the well-formed UTF-8 character at text[at], 0 when none
// starts there (a byte that is no lead, a character cut off by the end of the
// text, a byte that does not continue it, an overlong form, a surrogate or a
// code point beyond U+10FFFF).
std::size_t utf8_character_length(std::string_view text, std::size_t at);

// Cuts `line` to at most `limit` bytes without leaving the start of a UTF-8
// character at its end (bytes that are no UTF-8 are cut where they fall).
void cut_utf8_line(std::string& line, std::size_t limit);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code);

}  // namespace taprix
