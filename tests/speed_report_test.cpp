#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "engine/speed.h"
#include "support/fake_platform.h"

namespace taprix {

TEST(SpeedReport, ShowsTheTextThenTheSpeedFromTheWholeSeconds) {
    const struct {
        const char* text;
        int16_t count;
        int64_t ns_per_unit;
        const char* shown;
    } cases[] = {
        // PARIS is 46 units: 4.3 s gives 4 whole seconds.
        {"PARIS", 5, 93478260, "\n\n[ PARIS ]\n  Speed = 75.00  Time = 4.00\n"},
        // Within one second: no speed line.
        {"PARIS", 5, 1000000, "\n\n[ PARIS ]"},
        {"", 6, 1000000, "\n\n[  ]"},
        // 46 units at 0.5 s: 23 s; a count of 7 over 23 s.
        {"PARIS", 7, 500000000, "\n\n[ PARIS ]\n  Speed = 18.26  Time = 23.00\n"},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        fake.set_unit_time(c.ns_per_unit);
        send_and_report_speed(c.text, c.count);
        EXPECT_EQ(fake.transcript(), c.shown) << c.text << " " << c.ns_per_unit;
    }
}

TEST(SpeedReport, AStoppedTextCountsInFullOverTheShorterTime) {
    testing::FakePlatform fake;
    fake.set_unit_time(500000000);   // half a second a unit
    fake.type_at_units(5, " ");      // stops after the P: 14 units, 7 s
    send_and_report_speed("PARIS PARIS", 11);
    EXPECT_EQ(fake.transcript(), "\n\n[ PARIS PARIS ]\n  Speed = 94.29  Time = 7.00\n");
}

// Stopped with Ctrl-Z while the text sounded: the time holds the stop, so
// the text is shown without a speed.
TEST(SpeedReport, ATextDuringWhichTheProgramWasStoppedHasNoSpeed) {
    testing::FakePlatform fake;
    fake.set_unit_time(93478260);  // PARIS: 4 s
    fake.stop_at_units(20, 30.0);
    send_and_report_speed("PARIS", 5);
    EXPECT_EQ(fake.transcript(), "\n\n[ PARIS ]");
}

}  // namespace taprix
