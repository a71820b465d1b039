#include "drills/word/word_drill_text.h"

#include "core/prompts.h"
#include "platform/platform.h"

namespace taprix {

bool ask_framing() {
    print_text("HR HR BT ...AR を入れますか(y/n)?");
    const int key = read_key();
    print_format("%c\n", key < NonMorseKey ? key : '?');
    return key == 'y' || key == 'Y';
}

void frame_text(std::string& text, int16_t& count) {
    text = "HR HR = " + text + " +";
    count = static_cast<int16_t>(count + 6);  // H, R, H, R, = and +
}

void word_file_vanished(std::string_view name) {
    const std::string shown(name);
    print_format("\nデータファイル[ %s ]が見つかりません\n", shown.c_str());
    press_any_key();
}

}  // namespace taprix
