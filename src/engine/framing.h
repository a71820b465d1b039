// The framing that the block, pseudo-English and word-length drills offer:
// HR HR BT before each text and AR after it, where = sounds as the BT prosign
// and + as AR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taprix {

// Prints the drill's own question, reads one key and echoes it; true for y or Y.
bool ask_framing(std::string_view question);
// "HR HR = " before and " +" after the text; their six Morse characters are
// added to count.
void frame_text(std::string& text, int16_t& count);

}  // namespace taprix
