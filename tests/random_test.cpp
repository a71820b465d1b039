/*
 * Pins the generator's sequence for fixed seeds and the way the clock's minute and second make a
 * seed.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/random.h"
#include "support/fake_platform.h"

namespace taprix {

TEST(Random, KnownDrawsFromASeed) {
    set_random_state(1);
    for (const int expected : {16838, 5758, 10113, 17515, 31051}) EXPECT_EQ(rand(), expected);
    set_random_state(0);
    for (const int expected : {0, 21468, 9988}) EXPECT_EQ(rand(), expected);
}

TEST(Random, SeedIsSecondsTimesMinutesOfLocalTime) {
    testing::FakePlatform fake;
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 20;
    local.tm_hour = 10;
    local.tm_min = 59;
    local.tm_sec = 59;
    // Lets mktime decide on daylight saving, so the local time holds in any time zone.
    local.tm_isdst = -1;
    fake.set_wall_clock(std::mktime(&local));
    seed_random();
    const int first = rand();
    // Minute 59 times second 59 gives the seed 3481.
    set_random_state(59 * 59);
    EXPECT_EQ(first, rand());

    local.tm_min = 0;  // minute 0 always seeds 0
    fake.set_wall_clock(std::mktime(&local));
    seed_random();
    // 0 is the first draw from seed 0, as tested above.
    EXPECT_EQ(rand(), 0);
}

}  // namespace taprix
