#pragma once

#include <cstdint>

namespace taprix {

int16_t text_drill_menu();

}  // namespace taprix
