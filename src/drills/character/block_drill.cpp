/*
 * Runs the block drill and the menus for its size and character kind. The menus change the shared
 * settings, which the drill reads again for each block. A round starts at the prompt, which also
 * ends the item of the block before; then a new text is made, or the last one kept, and its record
 * item begins before it is sounded.
 */
#include "drills/character/block_drill.h"

#include <string>
#include <utility>

#include "core/prompts.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/character/random_groups.h"
#include "engine/framing.h"
#include "engine/speed.h"
#include "platform/platform.h"

namespace taprix {

namespace {
constexpr std::size_t BlockLineCapacity = 81;  // the unit and kind prompts' lines

// (chars + 1) x count in 32 bits: even 32768 x 32768 fits, so it is never cut to 16.
int32_t block_text_bytes(int16_t chars_per_block, int16_t block_count) {
    // The extra one is the blank after each group, or the NUL after the last: 5 x 5 takes 30
    // bytes, 29 characters and the NUL.
    return (int32_t{chars_per_block} + 1) * int32_t{block_count};
}
}  // namespace

bool block_size_fits(int16_t chars_per_block, int16_t block_count) {
    // The product alone is not enough: -2 x -2 would give (-2 + 1) x -2 = 2 and pass.
    return chars_per_block >= 1 && block_count >= 1 &&
           block_text_bytes(chars_per_block, block_count) <= BlockTextCapacity;
}

std::string_view char_kind_label(int16_t kind) {
    switch (kind) {
    case kind_letters: return "英字";
    case kind_digits: return "数字";
    case kind_symbols: return "記号";
    case kind_letters_digits: return "英字＋数字";
    default: return "英字＋数字＋記号";
    }
}

void block_drill_menu() {
    for (;;) {
        clear_screen();
        move_cursor(8, 25);
        print_text("<< ブロック練習 >>");
        move_cursor(10, 25);
        print_text("1 .... ブロック練習開始\n");
        move_cursor(11, 25);
        print_format("2 .... ブロック変更(Now:%d * %d)\n", settings.block_chars, settings.block_count);
        move_cursor(12, 25);
        const std::string label(char_kind_label(settings.char_kind));
        print_format("3 .... 文字種の変更(Now:%s)\n", label.c_str());
        move_cursor(14, 25);
        print_text("番号を選んでください(Returnで戻る)");
        const int key = read_answer_key();
        switch (key) {
        case '1': block_drill_run(); break;
        case '2': block_unit_menu(); break;
        case '3': settings.char_kind = char_kind_menu(settings.char_kind); break;
        default: return;
        }
    }
}

void block_drill_run() {
    clear_screen();
    // Asked once; the answer holds for every block of this run.
    const bool framing = ask_framing("HR HR BT ... AR を入れますか(y/n)?");

    // Only a hand-edited settings file holds a size the menu would refuse; such
    // a block would not fit the block text, so the drill goes back to the
    // default size.
    if (!block_size_fits(settings.block_chars, settings.block_count)) {
        // Both numbers go back together, because the limit is on their product.
        settings.block_chars = Settings{}.block_chars;
        settings.block_count = Settings{}.block_count;
    }

    // Lives outside the loop so that R can sound the same text again.
    std::string block_text;
    int16_t count = 0;  // the Morse characters of block_text
    for (;;) {
        print_format("\nBlock:%d * %d", settings.block_chars, settings.block_count);
        // The first block waits here too, giving the learner up to five seconds to get ready; the
        // time-out's 'a' leads to a new block.
        const int key = after_drill_prompt(5, "\n<< Pause >>");
        if (key == 'q' || key == 'Q') return;
        // R before the first block has no text to repeat, so it makes a new one.
        const bool repeat = (key == 'r' || key == 'R') && !block_text.empty();
        if (!repeat) {
            make_random_groups(settings.block_chars, settings.block_count, settings.char_kind, block_text);
            // At most 497 characters: the count fits 16 bits.
            count = static_cast<int16_t>(settings.block_chars * settings.block_count);
            // Only a new text is framed; a repeated one has its framing already.
            if (framing) frame_text(block_text, count);
        }
        RecordItem item;
        item.drill = "block";
        item.mode = kind_record_name(settings.char_kind);
        item.size = std::to_string(settings.block_chars) + "x" + std::to_string(settings.block_count);
        item.framing = framing ? "y" : "n";
        // The item must be pending before the sounding, since mark_sounding_start does nothing
        // without one.
        begin_record_item(std::move(item), repeat);
        send_and_report_speed(block_text, count);
    }
}

void block_unit_menu() {
    // The answers go into the settings before the size is tested, so the old pair is kept for
    // putting back.
    const int16_t old_chars = settings.block_chars;
    const int16_t old_count = settings.block_count;
    clear_screen();
    move_cursor(8, 25);
    print_text("<< ブロックの単位変更 >>");
    move_cursor(10, 25);
    print_text("ブロック内文字数 ? ");
    const int16_t chars = line_to_int(read_line(BlockLineCapacity));
    // An empty line reads as 0 and keeps the old value; so does 40000, which wraps to -25536.
    if (chars > 0) settings.block_chars = chars;
    move_cursor(11, 25);
    print_text("ブロック数 ? ");
    const int16_t count = line_to_int(read_line(BlockLineCapacity));
    if (count > 0) settings.block_count = count;
    // Tested after both answers: 70 x 7 needs 497 bytes and stays, 70 x 8 needs 568 and brings
    // back the old pair.
    if (block_text_bytes(settings.block_chars, settings.block_count) > BlockTextCapacity) {
        print_text("\n文字列が大きくなりすぎました\n");
        hold_message();  // the menu clears the screen at once
        settings.block_chars = old_chars;
        settings.block_count = old_count;
    }
}

int16_t char_kind_menu(int16_t current) {
    clear_screen();
    move_cursor(8, 25);
    print_text("文字の種類変更");
    move_cursor(10, 25);
    print_text("1 .... 英字 ( A ～ Z )\n");
    move_cursor(11, 25);
    print_text("2 .... 数字 ( 0 ～ 9 )\n");
    move_cursor(12, 25);
    print_text("3 .... 記号\n");
    move_cursor(13, 25);
    print_text("4 .... 英字＋数字\n");
    move_cursor(14, 25);
    print_text("5 .... 英字＋数字＋記号\n");
    move_cursor(16, 25);
    print_text("番号を選んでください(Returnで戻る)");
    const int16_t choice = line_to_int(read_line(BlockLineCapacity));
    // Menu numbers are one above the kinds: 4 gives 3, kind_letters_digits. An empty line reads as
    // 0 and keeps the current kind.
    if (choice >= 1 && choice <= 5) return static_cast<int16_t>(choice - 1);
    return current;
}

}  // namespace taprix
