// The program's one random generator, seeded once at start-up.
#pragma once

#include <cstdint>

namespace taprix {

// Seeds from the local time: seconds-of-minute times minute-of-hour.
void seed_random();
// Sets the generator's state directly (tests, and seed_random itself).
void set_random_state(uint32_t state);
// state = state * 1103515245 + 12345 (mod 2^32); returns bits 16..30 (0..32767).
int rand();

}  // namespace taprix
