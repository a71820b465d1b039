// Chooses and installs the real back ends from the environment settings
// (TAPRIX_AUDIO, TAPRIX_KEYER, TAPRIX_WAVE, TAPRIX_CLOCK_FAMILY).
#pragma once

namespace taprix {

// False, after one plain line on stderr, when a setting cannot be used; the
// program must then not start.
bool start_platform_from_environment();

}  // namespace taprix
