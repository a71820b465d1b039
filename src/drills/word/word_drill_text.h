// What the pseudo-English and word-length drills share: the framing question,
// the framing itself, and the message when a word file has gone away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taprix {

// "HR HR BT ...AR を入れますか(y/n)?", one key echoed; true for y or Y.
bool ask_framing();
// "HR HR = " before and " +" after the text; their six Morse characters are
// added to count.
void frame_text(std::string& text, int16_t& count);
// A word file that opened at the start cannot be opened again: says so and
// waits for a key, so the learner sees why the drill ended.
void word_file_vanished(std::string_view name);

}  // namespace taprix
