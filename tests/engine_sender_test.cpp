#include <gtest/gtest.h>

#include "engine/sender.h"
#include "engine/speed.h"
#include "shell/records.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// The last key-up's unit count: how long a sending lasts, in units.
int64_t units_to_last_key_up(const testing::FakePlatform& fake) {
    const auto events = fake.beeper_events();
    return events.empty() ? 0 : events.back().units;
}
}  // namespace

TEST(Sender, ParisAndTheCalibrationTextLastTheirUnits) {
    testing::FakePlatform fake;
    settings.unit_count = 0;
    send_text("PARIS");
    EXPECT_EQ(units_to_last_key_up(fake), 46);
    fake.clear_events();
    const int64_t before = fake.units();
    send_text(CalibrationText);
    EXPECT_EQ(units_to_last_key_up(fake) - before, 514);
}

}  // namespace taprix
