#include "platform/startup.h"

namespace taprix {

bool start_platform_from_environment() { return true; }

}  // namespace taprix
