#include "core/records.h"

namespace taprix {

Settings settings;
WeakCharList weak_chars;
WordIndex word_index;
WordCheckFlags word_flags;
TextLineIndex text_lines;

void reset_records() {
    settings = Settings{};
    weak_chars = WeakCharList{};
    word_index = WordIndex{};
    word_flags = WordCheckFlags{};
    text_lines = TextLineIndex{};
}

}  // namespace taprix
