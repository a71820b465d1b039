// The sender: characters into timed key-down and key-up elements.
#pragma once

#include <string_view>

namespace taprix {

// Waits one Morse unit: unit_count x 1000 iterations of the delay loop.
void unit_delay();
// Sounds c's elements, each after one unit of silence; nothing after the last.
void send_char(char c);
// Sounds a text with the gaps between characters and words (3 and 9 units,
// or as TAPRIX_SPACING sets them); a Space pressed during the sending stops
// it after the current character.
void send_text(std::string_view text);
// Whether Space stopped the last send_text (for the practice record).
bool last_sending_stopped();

}  // namespace taprix
