// What the word drills share: the framing question of the pseudo-English and
// word-length drills, their texts of words, and the message when a word file
// has gone away.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace taprix {

// Their framing question (ask_framing); the block drill's has a blank more.
inline constexpr std::string_view WordFramingQuestion = "HR HR BT ...AR を入れますか(y/n)?";

// Opens the word file `name` and joins words read from it into `text`, one
// blank between two; `count` is the number of their characters. Each next
// word is read at the offset next_word(count) gives, until it gives none.
// False when the file cannot be opened: then no word is drawn.
bool join_words(std::string_view name, const std::function<std::optional<int32_t>(int16_t count)>& next_word,
                std::string& text, int16_t& count);
// A word file that opened at the start cannot be opened again: says so and
// waits for a key, so the learner sees why the drill ended.
void word_file_vanished(std::string_view name);

}  // namespace taprix
