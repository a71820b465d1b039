// The pseudo-English drill: texts of random words from TAPRIX.DT of at least
// the number of characters the learner asks for.
#pragma once

#include <cstdint>

namespace taprix {

int16_t pseudo_english_drill();

}  // namespace taprix
