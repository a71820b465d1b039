#include "shell/parameter_menu.h"

namespace taprix {

int16_t parameter_menu() { return 0; }

}  // namespace taprix
