#include "shell/parameter_menu.h"

#include <string>

#include "core/prompts.h"
#include "core/records.h"
#include "engine/key_output.h"
#include "engine/speed.h"
#include "platform/platform.h"

namespace taprix {

namespace {

// Speed, tone and file name are typed into a line of this capacity; the
// console keeps the first 79 characters of a longer line.
constexpr std::size_t InputLineCapacity = 80;

void draw_parameter_menu() {
    clear_screen();
    move_cursor(8, 25);
    print_text("<< 各種パラメータ変更 >>");
    move_cursor(10, 25);
    print_format("1 .... スピード変更(Now:%dCPM)", settings.speed_cpm);
    move_cursor(11, 25);
    print_format("2 .... トーン変更(Now:%dHz)", settings.tone_hz);
    move_cursor(12, 25);
    print_text("3 .... プリンターポート スイッチ ");
    print_text(settings.printer_keying == 1 ? "(Now:ON)" : "(Now:OFF)");
    move_cursor(13, 25);
    print_format("4 .... テキストファイル名変更(Now:%s)", settings.text_file_name.c_str());
    move_cursor(15, 25);
    print_text("番号を選んでください(Returnで戻る)");
}

void speed_dialogue() {
    move_cursor(17, 25);
    print_format("現在のスピードは 約 %d cpm です", settings.speed_cpm);
    move_cursor(18, 25);
    print_text("新スピードは？");
    const int16_t speed = line_to_int(read_line(InputLineCapacity));
    if (speed < 10) return;  // no upper limit
    settings.speed_cpm = speed;
    derive_unit_count();  // the next unit sent anywhere has the new length
}

void tone_dialogue() {
    move_cursor(17, 25);
    if (settings.tone_hz > 0)
        print_format("現在のトーンは %d Hz です", settings.tone_hz);
    else
        print_text("現在は無音です");
    move_cursor(18, 25);
    print_text("新トーンは (400～2000,-1で無音)？");
    const int16_t tone = line_to_int(read_line(InputLineCapacity));
    if (tone < 0) {
        settings.tone_hz = -1;  // key-down and key-up leave the beeper alone from now on
    } else if (tone >= 400 && tone <= 2000) {
        settings.tone_hz = tone;
        set_tone(tone);
    }
}

void file_name_dialogue() {
    move_cursor(17, 25);
    print_text("新テキストファイル名は？");
    const std::string name = read_line(InputLineCapacity);
    move_cursor(18, 25);
    print_format("[%s]でよろしいですか(Y/N)?", name.c_str());
    const int answer = read_key();
    if (answer == 'Y' || answer == 'y') settings.text_file_name = name;  // as typed, even empty
}

}  // namespace

int16_t parameter_menu() {
    for (;;) {
        draw_parameter_menu();
        const int key = read_answer_key();
        switch (key) {
        case '1': speed_dialogue(); break;
        case '2': tone_dialogue(); break;
        case '3': settings.printer_keying = settings.printer_keying == 1 ? 0 : 1; break;
        case '4': file_name_dialogue(); break;
        default: return 0;
        }
    }
}

}  // namespace taprix
