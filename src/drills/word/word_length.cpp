#include "drills/word/word_length.h"

namespace taprix {

int16_t word_length_drill() { return 0; }

}  // namespace taprix
