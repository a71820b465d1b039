/*
 * Builds a text word by word from an opened word file, leaving the choice of each word and the end
 * of the text to the caller's callback, and reports a word file that has gone.
 */
#include "drills/word/word_drill_text.h"

#include "core/prompts.h"
#include "drills/word/word_index.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

bool join_words(std::string_view name, const std::function<std::optional<int32_t>(int16_t count)>& next_word,
                std::string& text, int16_t& count) {
    InputFile file;
    if (!file.open(name, FileMode::binary)) return false;
    text.clear();
    count = 0;
    std::string word;
    while (const std::optional<int32_t> offset = next_word(count)) {
        read_word(file, *offset, word);
        text += word;
        text += ' ';
        // The joining blanks stay out of the count: AB and CDE give the text "AB CDE" and a count
        // of 5.
        count = static_cast<int16_t>(count + word.size());
    }
    file.close();
    if (!text.empty()) text.pop_back();  // the blank after the last word
    return true;
}

void word_file_vanished(std::string_view name) {
    const std::string shown(name);
    print_format("\nデータファイル[ %s ]が見つかりません\n", shown.c_str());
    press_any_key();
}

}  // namespace taprix
