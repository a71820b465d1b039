#include "drills/text/practice_text.h"

namespace taprix {

int16_t check_practice_text(const std::string&) { return -1; }
int16_t index_practice_text(const std::string&) { return 0; }

}  // namespace taprix
