// Shared prompt patterns built on the console and keyboard operations.
#pragma once

#include <cstdint>
#include <functional>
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
// It ends the practice record's item sounded before it (record_writer.h).
int after_drill_prompt(int timeout_seconds, std::string_view pause_text);

// "何かキーを押してください\n", then one key, dropped.
void press_any_key();

// A one-key answer as it is echoed: the key itself, or '?' for a key that is
// no single byte (an arrow or a function key).
char shown_key(int key);
// One key read without echo, then echoed with "%c\n": the answer to a one-key
// menu or a yes/no question.
int read_answer_key();

// The loop around a drill item that R sounds again: sound(), then the
// after-drill prompt, again while the key is R or r. False when the learner
// quit with Q or q; true for any other key or the time-out (a new item).
bool repeat_while_r(const std::function<void()>& sound, int timeout_seconds, std::string_view pause_text);

}  // namespace taprix
