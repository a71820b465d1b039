#pragma once

#include <cstdint>

namespace taprix {

// Speed, tone or silence, printer keying and the practice text file name.
int16_t parameter_menu();

}  // namespace taprix
