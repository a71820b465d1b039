#include "drills/text/text_drill.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/prompts.h"
#include "core/random.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/text/practice_text.h"
#include "engine/speed.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr std::size_t RepeatLineCapacity = 30;
constexpr int PromptSeconds = 4;

void draw_text_drill_menu() {
    clear_screen();
    move_cursor(8, 25);
    print_text("<< テキストファイル練習 >>");
    move_cursor(10, 25);
    print_text("1 .... シーケンシャル練習");
    move_cursor(11, 25);
    print_text("2 .... ランダム練習");
    move_cursor(12, 25);
    print_format("3 .... 繰り返し回数指定(Now:%d)", settings.text_repeat);
    move_cursor(13, 25);
    print_format("現在のデータ数 %d 個", text_lines.line_count);
    move_cursor(15, 25);
    print_text("番号を選んでください(Returnで戻る)");
}

// Opens the practice text for a drill. The menu clears the screen as soon as
// the drill returns, so a not-found message waits for a key to be read.
bool open_practice_text(InputFile& file) {
    if (file.open(settings.text_file_name, FileMode::text)) return true;
    print_text("ファイルが見つかりません\n");
    press_any_key();
    return false;
}

// Sends one line until it has gone text_repeat times (R always sends once
// more). False when the learner quit with Q.
bool send_line(InputFile& file, int line, std::string_view order) {
    std::string buffer;
    read_text_line(file, line, buffer);
    int32_t sendings = 0;  // wide: R may be pressed more often than 16 bits count
    for (;;) {
        RecordItem item;
        item.drill = "text";
        item.mode = order;
        item.file = settings.text_file_name;
        item.line = line + 1;
        begin_record_item(std::move(item), sendings > 0);
        send_and_report_speed(buffer, count_non_blank(buffer));
        const int key = after_drill_prompt(PromptSeconds, "\n<< Pause >>");
        if (key == 'q' || key == 'Q') return false;
        ++sendings;
        if (key == 'r' || key == 'R') continue;
        if (sendings < settings.text_repeat) continue;
        return true;
    }
}

}  // namespace

int16_t sequential_text_drill() {
    clear_screen();
    print_text("<< テキストシーケンシャル練習 >>\n");
    InputFile file;
    if (!open_practice_text(file)) return 0;
    for (int line = 0; send_line(file, line, "sequential"); line = (line + 1) % text_lines.line_count) {
    }
    return 0;
}

int16_t random_text_drill() {
    clear_screen();
    print_text("<< テキストランダム練習 >>\n");
    InputFile file;
    if (!open_practice_text(file)) return 0;
    int previous = -1;
    for (;;) {
        int line = 0;
        do {
            line = rand() % text_lines.line_count;
        } while (line == previous);
        if (!send_line(file, line, "random")) return 0;
        previous = line;
    }
}

void ask_text_repeat() {
    move_cursor(17, 25);
    print_text("新繰り返し回数は？");
    const int16_t repeat = line_to_int(read_line(RepeatLineCapacity));
    if (repeat >= 1) settings.text_repeat = repeat;
}

int16_t text_drill_menu() {
    // Both drills cycle through the lines and the random one needs two to
    // alternate; an index that failed to build has none.
    if (text_lines.line_count < 2) return 0;
    for (;;) {
        draw_text_drill_menu();
        const int key = read_key();
        print_format("%c", shown_key(key));  // this menu alone echoes no line end
        switch (key) {
        case '1': sequential_text_drill(); break;
        case '2': random_text_drill(); break;
        case '3': ask_text_repeat(); break;
        default: return 0;
        }
    }
}

}  // namespace taprix
