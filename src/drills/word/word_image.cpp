#include "drills/word/word_image.h"

namespace taprix {

int16_t word_image_drill() { return 0; }

}  // namespace taprix
