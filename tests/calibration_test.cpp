#include <gtest/gtest.h>

#include <string>

#include "engine/speed.h"
#include "shell/records.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// Trials run so far: each sounding of CalibrationText keys 140 elements.
std::size_t trials(const testing::FakePlatform& fake) { return fake.beeper_events().size() / 2 / 140; }
}  // namespace

TEST(Calibration, OneSlowTrialGivesTheStoredFigure) {
    testing::FakePlatform fake;
    // 514 units x 150 loops x 2 ms = 154.2 s for the first trial.
    fake.set_unit_time(0, 2000000);
    settings.calibration = calibrate_speed();
    EXPECT_EQ(settings.calibration, 2922);  // 150 x 3000 / 154
    EXPECT_EQ(settings.unit_count, 150);    // left at the last trial count
    EXPECT_EQ(trials(fake), 1u);
    EXPECT_EQ(fake.transcript(), "Wait a moment, please.\n");
    settings.speed_cpm = 75;
    derive_unit_count();
    EXPECT_EQ(settings.unit_count, 38);
}

TEST(Calibration, EightSecondsEndItSevenGoOnWithOneAndAHalfTimesTheCount) {
    {
        testing::FakePlatform fake;
        fake.set_unit_time(16000000);  // 514 x 16 ms = 8.2 s whatever the count
        EXPECT_EQ(calibrate_speed(), 150 * 3000 / 8);
        EXPECT_EQ(trials(fake), 1u);
    }
    {
        testing::FakePlatform fake;
        // 150 loops: 7.7 s (whole seconds 0 to 7); 225 loops: from 7.7 s to 19.3 s (7 to 19).
        fake.set_unit_time(0, 100000);
        EXPECT_EQ(calibrate_speed(), 225 * 3000 / 12);
        EXPECT_EQ(settings.unit_count, 225);
        EXPECT_EQ(trials(fake), 2u);
        EXPECT_EQ(fake.transcript(), "Wait a moment, please.\n");
    }
}

TEST(Calibration, TrialCountsGrowByOneAndAHalfTruncated) {
    testing::FakePlatform fake;
    // 40 us per loop and unit: trials of 3.1, 4.6, 6.9 and 10.4 s, read on the
    // whole-seconds clock as 0-3, 3-7, 7-14 and 14-25.
    fake.set_unit_time(0, 40000);
    EXPECT_EQ(calibrate_speed(), 505 * 3000 / 11);
    EXPECT_EQ(trials(fake), 4u);
    EXPECT_EQ(settings.unit_count, 505);  // 150, 225, 337, 505
}

TEST(Calibration, DerivedUnitCountIsATruncatedDivisionKeptIn32Bits) {
    testing::FakePlatform fake;
    const struct {
        int32_t calibration;
        int16_t speed;
        int32_t unit_count;
    } cases[] = {
        {2922, 75, 38},          {2922, 10, 292},       {19500000, 75, 260000},
        {-2922, 75, -38},        {2922, 0, 0},          {INT32_MIN, -1, INT32_MIN},
    };
    for (const auto& c : cases) {
        settings.calibration = c.calibration;
        settings.speed_cpm = c.speed;
        derive_unit_count();
        EXPECT_EQ(settings.unit_count, c.unit_count) << c.calibration << " / " << c.speed;
    }
}

}  // namespace taprix
