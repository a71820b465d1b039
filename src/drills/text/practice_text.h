#pragma once

#include <cstdint>
#include <string>

namespace taprix {

// 0 when the named practice text may be used; -1 after its message and a key.
int16_t check_practice_text(const std::string& name);
// Fills text_lines with the offsets of the lines of the named text.
int16_t index_practice_text(const std::string& name);

}  // namespace taprix
