#include "drills/text/text_drill.h"

namespace taprix {

int16_t text_drill_menu() { return 0; }

}  // namespace taprix
