/*
 * Asks for a word length and a number of words, then sounds random texts drawn from the file for
 * that length. The file is indexed once, after the answers pass their range checks, and opened
 * again for each new text, which reads words at the stored offsets. Those offsets live in
 * text_lines, the table the text file drill also uses, so loading a word file here replaces a
 * practice text index held there.
 */
#include "drills/word/word_length.h"

#include <optional>
#include <string>
#include <utility>

#include "core/prompts.h"
#include "core/random.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/word/word_drill_text.h"
#include "drills/word/word_index.h"
#include "engine/framing.h"
#include "engine/speed.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr std::size_t NumberLineCapacity = 20;
constexpr int PromptSeconds = 5;

// N words drawn with replacement. False when the word file cannot be opened.
bool make_text(const std::string& name, int16_t words, std::string& text, int16_t& count) {
    int drawn = 0;
    // The character count is ignored because the number of words ends the text: for 3 words, calls
    // one to three give offsets and the fourth gives none. The modulo needs a line_count above 0,
    // which the drill checks before it comes here.
    const auto next_word = [&](int16_t) -> std::optional<int32_t> {
        if (drawn >= words) return std::nullopt;
        ++drawn;
        return text_lines.line_offsets[static_cast<std::size_t>(rand() % text_lines.line_count)];
    };
    return join_words(name, next_word, text, count);
}

}  // namespace

std::string length_file_name(int16_t length) { return "taprixdt." + std::to_string(length); }

bool word_count_fits(int16_t length, int16_t count) {
    // For length 4, 100 words give 100 x 5 = 500 and fit; 101 give 505 and do not.
    return count >= 1 && static_cast<int32_t>(count) * (static_cast<int32_t>(length) + 1) <= LongestLengthText;
}

int16_t load_length_words(const std::string& name) {
    InputFile file;
    if (!file.open(name, FileMode::binary)) {
        print_format("データファイル[ %s ]が見つかりません", name.c_str());
        end_program();
    }
    print_text("Wait a second, please\n");
    const int count = index_records(file, text_lines.line_offsets);
    file.close();
    if (count < 0) {
        print_text("データが多すぎます。\n");
        end_program();
    }
    text_lines.line_count = static_cast<int16_t>(count);
    return 0;
}

int16_t word_length_drill() {
    clear_screen();
    move_cursor(8, 25);
    print_text("<< 語長別 疑似単語練習 >>");
    move_cursor(10, 25);
    print_text("語長はいくつ？(1～14)");
    const int16_t length = line_to_int(read_line(NumberLineCapacity));
    const std::string name = length_file_name(length);
    if (length < ShortestWordLength || length > LongestWordLength) return 0;
    move_cursor(11, 25);
    print_text("出題単語数は？");
    const int16_t words = line_to_int(read_line(NumberLineCapacity));
    if (!word_count_fits(length, words)) return 0;
    move_cursor(12, 25);
    const bool framed = ask_framing(WordFramingQuestion);
    load_length_words(name);
    if (text_lines.line_count == 0) {
        // No word to draw from: say so rather than draw among none.
        print_format("データファイル[ %s ]に単語がありません\n", name.c_str());
        press_any_key();
        return 0;
    }
    clear_screen();

    std::string text;  // grows as needed: longer words than L make a longer text
    int16_t count = 0;
    for (;;) {
        if (!make_text(name, words, text, count)) {
            word_file_vanished(name);
            return 0;
        }
        // Framing is done once per text, outside sound, so sounding the same text again does not
        // frame it twice.
        if (framed) frame_text(text, count);
        // Starts at 0 for each new text, so only the second and later soundings of that text are
        // recorded as repeats.
        int soundings = 0;
        const auto sound = [&] {
            RecordItem item;
            item.drill = "word-length";
            item.size = std::to_string(length) + "x" + std::to_string(words);
            item.framing = framed ? "y" : "n";
            item.file = name;
            begin_record_item(std::move(item), soundings++ > 0);
            send_and_report_speed(text, count);
        };
        if (!repeat_while_r(sound, PromptSeconds, "\n<< Pause >>")) return 0;
    }
}

}  // namespace taprix
