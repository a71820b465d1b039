#include "drills/word/word_image.h"

#include <algorithm>
#include <utility>

#include "core/prompts.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/word/word_drill_text.h"
#include "drills/word/word_index.h"
#include "engine/sender.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr int ImageRow = 13;
constexpr int ImageColumn = 30;
constexpr int PromptSeconds = 5;

void draw_word_image_menu() {
    clear_screen();
    move_cursor(8, 25);
    print_text("<< イメージ練習 >>");
    move_cursor(10, 25);
    print_text("1 .... １文字表示\n");
    move_cursor(11, 25);
    print_text("2 .... 移動表示\n");
    move_cursor(12, 25);
    print_text("3 .... 増加表示\n");
    move_cursor(14, 25);
    print_text("番号を選択してください(Returnで戻る)");
}

void show_character(char c, int position, ImageMode mode) {
    switch (mode) {
    case ImageMode::single:
        move_cursor(ImageRow, ImageColumn);
        print_format("%c", c);
        break;
    case ImageMode::moving:
        // The blank before the character erases the one shown a step earlier.
        move_cursor(ImageRow, ImageColumn - 1 + position);
        print_format(" %c", c);
        break;
    case ImageMode::growing:
        move_cursor(ImageRow, ImageColumn + position);
        print_format("%c", c);
        break;
    }
}

// Draws a word not given before. False when TAPRIX.DT cannot be opened (no
// word is drawn then).
bool draw_new_word(std::string& word) {
    InputFile file;
    if (!file.open("TAPRIX.DT", FileMode::binary)) return false;
    const int16_t k = pick_unused_word();
    read_word(file, word_index.word_offsets[static_cast<std::size_t>(k)], word);
    return true;
}

// One run in the chosen mode, until Q (true: back to this menu) or until the
// word file cannot be opened (false: back to the main menu).
bool run_word_images(ImageMode mode) {
    std::string word;
    for (;;) {
        if (!draw_new_word(word)) {
            word_file_vanished("taprix.dt");
            return false;
        }
        int soundings = 0;
        const auto sound = [&] {
            RecordItem item;
            item.drill = "word-image";
            item.mode = mode == ImageMode::single ? "single" : mode == ImageMode::moving ? "moving" : "growing";
            begin_record_item(std::move(item), soundings++ > 0);
            show_word_image(word, mode);
        };
        if (!repeat_while_r(sound, PromptSeconds, "<< Pause >>")) {
            clear_screen();
            return true;
        }
    }
}

}  // namespace

void show_word_image(const std::string& word, ImageMode mode) {
    clear_screen();
    mark_sounding_start();
    // Every character is shown and sounded, a blank included: it stands as a
    // blank in the display and keeps the word gap a sent text has (6 units,
    // then the next character's 3).
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        show_character(c, static_cast<int>(i), mode);
        if (c == ' ') {
            for (int unit = 0; unit < 6; ++unit) unit_delay();
            continue;
        }
        unit_delay();
        unit_delay();
        send_char(c);
    }
    mark_sounding_end();
    if (RecordItem* item = record_item()) {
        item->text = word;
        item->characters = static_cast<int32_t>(std::count_if(word.begin(), word.end(), [](char c) { return c != ' '; }));
    }
    move_cursor(ImageRow, ImageColumn);
    clear_to_end();
    move_cursor(20, 1);
    print_format("[ %s ]\n", word.c_str());
}

int16_t word_image_drill() {
    for (;;) {
        draw_word_image_menu();
        const int key = read_answer_key();
        ImageMode mode = ImageMode::single;
        switch (key) {
        case '1': mode = ImageMode::single; break;
        case '2': mode = ImageMode::moving; break;
        case '3': mode = ImageMode::growing; break;
        default: clear_screen(); return 0;
        }
        if (!run_word_images(mode)) return 0;
    }
}

}  // namespace taprix
