#include "drills/character/char_check.h"

namespace taprix {

void char_check_menu() {}

}  // namespace taprix
