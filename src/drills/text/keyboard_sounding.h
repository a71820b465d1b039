#pragma once

#include <cstdint>

namespace taprix {

// Every typed key is echoed and sounded at once, until @.
int16_t keyboard_sounding();

}  // namespace taprix
