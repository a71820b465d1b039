// Key output: the tone and, when printer keying is on, the printer data lines
// follow every dot and dash together.
#pragma once

#include <cstdint>

namespace taprix {

void key_down();
void key_up();
// Loads the beeper divisor for hz (at least 1): timer clock / hz, low 16 bits.
void set_tone(int16_t hz);
// The divisor set_tone loads for hz on the machine's clock family.
uint16_t tone_divisor(int16_t hz);

}  // namespace taprix
