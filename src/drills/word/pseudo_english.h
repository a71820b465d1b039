#pragma once

#include <cstdint>

namespace taprix {

int16_t pseudo_english_drill();

}  // namespace taprix
