#include "drills/word/pseudo_english.h"

namespace taprix {

int16_t pseudo_english_drill() { return 0; }

}  // namespace taprix
