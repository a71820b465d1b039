/*
 * Carries a session from start-up to its end: defaults first, then the word data check, then the
 * state files and the word index, and after that the main menu loop. The drills and the parameter
 * menu are plain calls that come back to the loop, and they share the global settings, which the
 * menu shows. Key 9 leaves through save_and_exit, the one path here that writes the state files.
 */
#include "shell/program.h"

#include "core/prompts.h"
#include "core/random.h"
#include "core/records.h"
#include "drills/character/block_drill.h"
#include "drills/character/char_check.h"
#include "drills/text/keyboard_sounding.h"
#include "drills/text/practice_text.h"
#include "drills/text/text_drill.h"
#include "drills/word/pseudo_english.h"
#include "drills/word/word_image.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "engine/key_output.h"
#include "platform/dos_files.h"
#include "platform/platform.h"
#include "shell/parameter_menu.h"
#include "shell/state_files.h"

namespace taprix {

void draw_main_menu() {
    clear_screen();
    move_cursor(4, 18);
    print_text("<< モールス聞き取り練習 >> TAPRIX V1.3");
    move_cursor(7, 23);
    print_text("1 .... ブロック練習\n");
    move_cursor(8, 23);
    print_text("2 .... 疑似英文練習\n");
    move_cursor(9, 23);
    print_text("3 .... １文字チェック\n");
    move_cursor(10, 23);
    print_text("4 .... テキストファイル練習\n");
    move_cursor(11, 23);
    print_text("5 .... キーボード発音\n");
    move_cursor(12, 23);
    print_text("6 .... 単語イメージ練習\n");
    move_cursor(13, 23);
    print_text("7 .... 語長別疑似英文練習\n");
    move_cursor(14, 23);
    print_format("8 .... 各種パラメータ変更(%dCPM ", settings.speed_cpm);
    // A tone of 0 or below shows as silent, the same test that run_program makes before set_tone.
    if (settings.tone_hz > 0)
        print_format("%dHz ", settings.tone_hz);
    else
        print_text("無音 ");
    print_text(settings.printer_keying == 0 ? "PrtOff)" : "PrtOn)");
    move_cursor(15, 23);
    print_text("9 .... 終了\n\n");
    move_cursor(17, 23);
    print_text("番号を選んでください");
}

[[noreturn]] void save_and_exit() {
    set_tone(2000);
    printer_data_write(0);
    // The saves return nothing, so one that fails prints its message and the next still runs. A
    // file that could not be read at start is left as it is.
    save_word_check_flags();
    save_weak_char_list();
    save_settings();
    print_text("\nプログラム正常終了\n");
    end_program();
}

// A start other than the learner asked for (no sound device: everything runs
// silent) is said before the first screen clear, and stands until a key.
void show_start_notice() {
    const std::string notice = start_notice();
    if (notice.empty()) return;
    print_text(notice + "\n");
    press_any_key();
}

[[noreturn]] void run_program() {
    // Must come before load_settings, which keeps these values when TAPRIX.PAR is missing or ends
    // before its second line.
    set_default_parameters();
    seed_random();
    printer_data_write(0);
    show_start_notice();
    clear_screen();
    {
        // Opened only to learn whether the word data is there; nothing is read through this
        // object.
        InputFile word_data;
        if (!word_data.open("TAPRIX.DT", FileMode::binary)) {
            print_text("単語データの [taprix.dt] がありません。\n");
            // A new learner's first start: say where the bundled data comes from.
            if (word_data.failure() == OpenFailure::missing)
                print_format("同梱のデータは %s で用意できます\n", folder_setup_command().c_str());
            // Not save_and_exit: the state files are not loaded yet, and saving here would replace
            // them with start-up values.
            end_program();
        }
    }
    load_settings();
    // Needs the loaded settings; a stored -1, the silent choice, skips the call.
    if (settings.tone_hz > 0) set_tone(settings.tone_hz);
    load_weak_char_list();
    load_word_check_flags();
    load_word_index();

    for (;;) {
        draw_main_menu();
        const int key = read_answer_key();
        switch (key) {
        case '1': block_drill_menu(); break;
        case '2': pseudo_english_drill(); break;
        case '3': char_check_menu(); break;
        case '4':
            // The index pass reopens the file; if it has vanished meanwhile the
            // drill menu must not open on an empty index.
            if (check_practice_text(settings.text_file_name) == 0 &&
                index_practice_text(settings.text_file_name) == 0)
                text_drill_menu();
            break;
        case '5': keyboard_sounding(); break;
        case '6': word_image_drill(); break;
        case '7': word_length_drill(); break;
        case '8': parameter_menu(); break;
        // Needs no break, since save_and_exit never returns.
        case '9': save_and_exit();
        // Any other key just draws the menu again.
        default: break;
        }
    }
}

}  // namespace taprix
