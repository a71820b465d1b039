#include "drills/text/keyboard_sounding.h"

#include "engine/morse_table.h"
#include "engine/sender.h"
#include "platform/platform.h"

namespace taprix {

int16_t keyboard_sounding() {
    clear_screen();
    print_text("終了するには @ を押してください\n");
    for (;;) {
        while (!key_waiting()) {
        }
        const int key = read_key_echo();
        if (key == '@') return 0;
        if (key == '\r' || key == '\n') print_text("\n");
        if (key == ' ') {
            // The same gaps as in a sent text: 6 units for a blank, 2 before a character.
            for (int unit = 0; unit < 6; ++unit) unit_delay();
        } else if (key < NonMorseKey && in_morse_charset(static_cast<char>(key))) {
            unit_delay();
            unit_delay();
            send_char(static_cast<char>(key));
        }
    }
}

}  // namespace taprix
