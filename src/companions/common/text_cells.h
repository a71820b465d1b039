// Texts as the companions lay them out: code points of UTF-8, and how wide
// a text stands on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace taprix {

// The code point at text[at], `at` moved past it; a byte that starts no
// character stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& at);

// The cells a UTF-8 text takes: East Asian wide characters (Japanese among
// them) two, combining marks none, every other character one.
int display_width(std::string_view text);

}  // namespace taprix
