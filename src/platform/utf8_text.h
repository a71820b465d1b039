// The little UTF-8 knowledge the consoles need: where a character ends,
// cutting a typed line to its prompt's capacity without halving one, and a
// code point's bytes.
#pragma once

#include <cstddef>
#include <string>

namespace taprix {

// The number of bytes of the UTF-8 character that starts with `lead` (1 for a
// byte that starts none, so that it stands alone).
std::size_t utf8_length(unsigned char lead);

// Cuts `line` to at most `limit` bytes without leaving half a UTF-8
// character at its end (bytes that are no UTF-8 are cut where they fall).
void cut_utf8_line(std::string& line, std::size_t limit);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code);

}  // namespace taprix
