#include "drills/character/char_check.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/prompts.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/character/random_groups.h"
#include "drills/character/weak_chars.h"
#include "engine/sender.h"
#include "platform/platform.h"

namespace taprix {

namespace {
constexpr std::size_t MenuLineCapacity = 100;
constexpr int16_t WeakReviewMode = 6;
constexpr int32_t AnswerSeconds = 5;
constexpr int NoAnswer = -1;

// Waits for the answer until the seconds clock is 5 past t0. Returns the key,
// NoAnswer when the time runs out, or ' ' when the learner stops the check.
// A stop (Ctrl-Z) during the wait is no miss: the wait starts again from the
// continue, and t0 with it.
int wait_for_answer(int32_t& t0) {
    int32_t stops = stop_count();
    for (;;) {
        if (key_waiting()) return read_key();
        if (stop_count() != stops) {
            stops = stop_count();
            t0 = time();
        }
        if (time() - t0 >= AnswerSeconds) return NoAnswer;
    }
}
}  // namespace

void char_check_menu() {
    for (;;) {
        clear_screen();
        move_cursor(8, 25);
        print_text("１文字チェック");
        move_cursor(10, 10);
        print_text("   1  .... 英字 ( A ～ Z )     6  .... 苦手文字復習\n");
        move_cursor(11, 10);
        print_text("   2  .... 数字 ( 0 ～ 9 )     7  .... 苦手文字表示\n");
        move_cursor(12, 10);
        print_text("   3  .... 記号                8  .... 苦手文字クリア\n");
        move_cursor(13, 10);
        print_text("   4  .... 英字＋数字          9  .... 苦手文字手動セット\n");
        move_cursor(14, 10);
        print_text("   5  .... 英字＋数字＋記号\n");
        move_cursor(16, 25);
        print_text("番号を選んでください(Returnで戻る)");
        const int16_t choice = line_to_int(read_line(MenuLineCapacity));
        if (choice < 1 || choice > 9) return;
        if (choice == 9) {
            weak_char_set_by_hand();
        } else if (choice == 7) {
            weak_char_show();
        } else if (choice == 8) {
            weak_char_clear();
        } else if (choice == WeakReviewMode && weak_chars.count < 1) {
            print_text("苦手文字がありません\n");
            hold_message();  // the menu clears the screen at once
        } else {
            char_check_run(choice);
        }
    }
}

void char_check_run(int16_t mode) {
    if (mode == WeakReviewMode && weak_chars.count < 1) return;  // nothing to ask; the menu says so
    clear_screen();
    move_cursor(8, 20);
    print_text("間違えたらその場で再度出題しますか？(Y/N)");
    const int answer_key = read_answer_key();
    const bool retry = answer_key == 'Y' || answer_key == 'y';
    if (!retry && mode != WeakReviewMode) {
        move_cursor(9, 20);
        print_text("間違えは苦手文字として登録されます\n");
    }
    move_cursor(10, 20);
    print_text("\n Space Key で中止します\n");

    std::string current;  // the character asked, one byte
    bool missed = false;
    for (;;) {
        if (!(retry && missed)) {
            if (mode == WeakReviewMode)
                weak_char_pick(current);
            else
                make_random_groups(1, 1, static_cast<int16_t>(mode - 1), current);
        }
        RecordItem item;
        item.drill = "char-check";
        item.mode = mode == WeakReviewMode ? std::string_view("weak") : kind_record_name(static_cast<int16_t>(mode - 1));
        item.retry = retry ? "y" : "n";
        item.text = current;
        item.characters = 1;
        begin_record_item(std::move(item), retry && missed);
        // A key typed while the character sounds is taken by the sender, never the answer.
        mark_sounding_start();
        send_text(current);
        // Its last key-up as the learner hears it, which for a sounded tone
        // is the sound output's latency after its moment.
        const int64_t heard_ns = mark_sounding_end() + (settings.tone_hz > 0 ? sound_delay_ns() : 0);
        const int32_t stops = stop_count();
        int32_t t0 = time();
        int answer = wait_for_answer(t0);
        const int64_t answered_ns = moment_ns();
        if (answer == ' ') {
            end_record_item("quit", false, answered_ns);
            return;
        }
        const int32_t t1 = time();
        if (answer >= 'a' && answer <= 'z') answer = answer - 'a' + 'A';
        const char asked = current[0];
        const bool right = answer == static_cast<unsigned char>(asked);
        if (right) {
            print_format("●  [ %c ]  Time = %ld\n", asked, static_cast<long>(t1 - t0));
            missed = false;
        } else {
            if (retry) {
                print_text("× 再度挑戦！\n");
            } else {
                print_format("×  [ %c ]\n", asked);
                weak_char_record(asked);
            }
            missed = true;
        }
        if (RecordItem* answered = record_item()) {
            if (answer != NoAnswer) {
                const char key = shown_key(answer);
                answered->answer.assign(1, key);
                // Stopped (Ctrl-Z) meanwhile: the time holds the stop.
                if (stop_count() == stops) answered->answer_ms = rounded_ms(answered_ns - heard_ns);
            }
            answered->right = right ? "y" : "n";
        }
        end_record_item(answer == NoAnswer ? "timeout" : "answer", false, answered_ns);
    }
}

}  // namespace taprix
