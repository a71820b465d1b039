#include "drills/word/word_index.h"

namespace taprix {

int16_t load_word_index() { return 0; }

}  // namespace taprix
