#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/records.h"
#include "engine/speed.h"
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

// Ctrl-Z in the middle of a trial: the trial measured the stop, so it is run
// again with the same count, and the figure is what an undisturbed
// calibration gives (to the one second the whole-seconds clock can shift by).
TEST(Calibration, ATrialDuringWhichTheProgramWasStoppedIsRunAgain) {
    const struct {
        const char* name;
        int64_t ns_per_loop;                            // virtual time per loop of unit_count
        std::vector<std::pair<int64_t, double>> stops;  // at units, for seconds
        std::size_t trials;
        int32_t last_count;
        std::vector<int32_t> calibrations;              // the figures it may give
    } cases[] = {
        // One trial of 154.2 s; stopped for 20 s in it, and in its repetition.
        {"20 s inside the only trial", 2000000, {{300, 20.0}}, 2, 150, {150 * 3000 / 154}},
        {"two stops, two repetitions", 2000000, {{300, 20.0}, {514 + 100, 3.0}}, 3, 150, {150 * 3000 / 154}},
        // Trials of 3.1, 4.6, 6.9 and 10.4 s: a stop of 5 s made the first one
        // long enough to end the calibration.
        {"5 s inside a trial too short", 40000, {{300, 5.0}}, 5, 505, {505 * 3000 / 10, 505 * 3000 / 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakePlatform fake;
        fake.set_unit_time(0, c.ns_per_loop);
        for (const auto& [units, seconds] : c.stops) fake.stop_at_units(units, seconds);
        const int32_t calibration = calibrate_speed();
        EXPECT_EQ(trials(fake), c.trials);
        EXPECT_EQ(settings.unit_count, c.last_count);
        EXPECT_NE(std::find(c.calibrations.begin(), c.calibrations.end(), calibration), c.calibrations.end())
            << calibration;
        EXPECT_EQ(fake.transcript(), "Wait a moment, please.\n");
    }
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
