#pragma once

#include <cstdint>

namespace taprix {

// Indexes TAPRIX.DT into word_index; ends the program when it is unusable.
int16_t load_word_index();

}  // namespace taprix
