#include "drills/text/keyboard_sounding.h"

#include <string_view>
#include <utility>

#include "core/record_writer.h"
#include "engine/morse_table.h"
#include "engine/sender.h"
#include "platform/platform.h"

namespace taprix {

namespace {

// A typed line is the practice record's item: it begins with its first
// sounded character and ends with Return, or with the @ that ends keyboard
// sounding. Blanks before its first character belong to no item, and those
// after its last are not kept.
class TypedLine {
public:
    void sound(char key) {
        if (!open_) {
            RecordItem line;
            line.drill = "keyboard";
            line.characters = 0;
            begin_record_item(std::move(line), false);
            mark_sounding_start();
            open_ = true;
        }
        if (RecordItem* item = record_item()) {
            item->text.push_back(key);
            *item->characters += 1;
        }
    }
    void blank() {
        if (RecordItem* item = open_ ? record_item() : nullptr) item->text.push_back(' ');
    }
    void end(std::string_view how) {
        if (!open_) return;
        open_ = false;
        if (RecordItem* item = record_item()) {
            while (!item->text.empty() && item->text.back() == ' ') item->text.pop_back();
            end_record_item(how, false, moment_ns());
        }
    }

private:
    bool open_ = false;
};

}  // namespace

int16_t keyboard_sounding() {
    clear_screen();
    print_text("終了するには @ を押してください\n");
    TypedLine line;
    for (;;) {
        while (!key_waiting()) {
        }
        const int key = read_key_echo();
        if (key == '@') {
            line.end("quit");
            return 0;
        }
        if (key == '\r' || key == '\n') {
            print_text("\n");
            line.end("next");
        }
        if (key == ' ') {
            line.blank();
            // The same gaps as in a sent text: 6 units for a blank, 2 before a character.
            for (int unit = 0; unit < 6; ++unit) unit_delay();
        } else if (key < NonMorseKey && in_morse_charset(static_cast<char>(key))) {
            line.sound(static_cast<char>(key));
            unit_delay();
            unit_delay();
            send_char(static_cast<char>(key));
            mark_sounding_end();
        }
    }
}

}  // namespace taprix
