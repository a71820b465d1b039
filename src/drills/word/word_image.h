#pragma once

#include <cstdint>

namespace taprix {

int16_t word_image_drill();

}  // namespace taprix
