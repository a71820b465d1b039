// Shared prompt patterns built on the console and keyboard operations.
#pragma once

#include <cstdint>
#include <string_view>

namespace taprix {

// The start of a line as a number: blanks and tabs skipped, one optional sign,
// decimal digits up to the first other character; no digits give 0. The value
// wraps modulo 2^16 (line_to_int) or 2^32 (line_to_int32).
int16_t line_to_int(std::string_view line);
int32_t line_to_int32(std::string_view line);

// The key loop after each sounded item. Writes the prompt, then waits for a key
// until the seconds clock has advanced by timeout_seconds (result 'a', go on).
// Space writes pause_text and waits without limit; the next key is the result.
int after_drill_prompt(int timeout_seconds, std::string_view pause_text);

// "何かキーを押してください\n", then one key, dropped.
void press_any_key();

}  // namespace taprix
