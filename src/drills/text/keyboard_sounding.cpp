#include "drills/text/keyboard_sounding.h"

namespace taprix {

int16_t keyboard_sounding() { return 0; }

}  // namespace taprix
