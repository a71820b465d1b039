/*
 * Keeps one 32-bit state that seeding replaces and each draw advances, so a given state fixes the
 * whole sequence after it.
 */
#include "core/random.h"

#include <ctime>

#include "platform/platform.h"

namespace taprix {

namespace {
uint32_t random_state = 0;
}

void set_random_state(uint32_t state) { random_state = state; }

void seed_random() {
    const std::time_t now = static_cast<std::time_t>(taprix::time());
    std::tm local{};
    localtime_r(&now, &local);
    // An unsigned 16-bit product, 0..3481: a start at second 0 or minute 0 seeds 0.
    const auto seed = static_cast<uint16_t>(static_cast<unsigned>(local.tm_sec % 60) *
                                            static_cast<unsigned>(local.tm_min));
    set_random_state(seed);
}

int rand() {
    // From state 0 this step gives 12345, which is below 65536, so the first draw is 0.
    random_state = random_state * 1103515245u + 12345u;
    return static_cast<int>((random_state >> 16) & 0x7fff);
}

}  // namespace taprix
