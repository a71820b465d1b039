#include "engine/sender.h"

#include <cstdint>

#include "core/records.h"
#include "engine/key_output.h"
#include "engine/morse_table.h"
#include "engine/spacing.h"
#include "platform/platform.h"

namespace taprix {

void unit_delay() {
    delay_loops(settings.unit_count);  // read afresh: a change applies at the next unit
}

void send_char(char c) {
    const int row = morse_row(c);
    if (row < 0) return;  // no code: nothing is sounded
    for (const int16_t element : MorseTable[static_cast<std::size_t>(row)]) {
        if (element == element_end) break;
        unit_delay();
        key_down();
        unit_delay();
        if (element == element_dash) {
            unit_delay();
            unit_delay();
        }
        key_up();
    }
}

namespace {
bool sending_stopped = false;
}  // namespace

bool last_sending_stopped() { return sending_stopped; }

void send_text(std::string_view text) {
    sending_stopped = false;
    const std::size_t length = text.substr(0, text.find('\0')).size();  // a NUL ends the text
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ') {
            blank_gap();
        } else {
            character_gap();
            send_char(c);
        }
        if (key_waiting() && read_key() == ' ') {
            sending_stopped = i + 1 < length;  // after the last character it cut nothing
            return;
        }
    }
}

}  // namespace taprix
