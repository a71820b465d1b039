// The word image drill: a random word from TAPRIX.DT shown character by
// character, each just before it sounds, in one of three display modes.
#pragma once

#include <cstdint>
#include <string>

namespace taprix {

enum class ImageMode { single, moving, growing };  // menu keys 1, 2 and 3

int16_t word_image_drill();
// Clears the screen, then shows and sounds word in mode; afterwards the row is
// cleared from column 30 and the word stands in brackets at row 20.
void show_word_image(const std::string& word, ImageMode mode);

}  // namespace taprix
