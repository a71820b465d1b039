#include "drills/character/block_drill.h"

namespace taprix {

void block_drill_menu() {}

}  // namespace taprix
