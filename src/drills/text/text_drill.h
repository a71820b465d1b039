// The text file drill: the lines of the practice text sounded in file order or
// at random, each sent text_repeat times.
#pragma once

#include <cstdint>

namespace taprix {

// The drill menu; opens only over an index of 2 lines or more.
int16_t text_drill_menu();
int16_t sequential_text_drill();
int16_t random_text_drill();
// Menu item 3: a new repeat count of 1 or more; anything else changes nothing.
void ask_text_repeat();

}  // namespace taprix
