#pragma once

#include <cstdint>

namespace taprix {

int16_t word_length_drill();

}  // namespace taprix
