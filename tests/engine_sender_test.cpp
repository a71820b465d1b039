/*
 * Checks how send_text turns text into keying, by counting units on a fake platform rather than
 * measuring real time. send_text is handed only the text, so a FakePlatform must exist before each
 * call. The pace and outputs come from the shared settings, and the result is read back from the
 * fake as events or as a unit pattern. Keys scheduled at a unit count show how a sending reacts to
 * typing while it runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "engine/sender.h"
#include "engine/speed.h"
#include "platform/platform.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// The last key-up's unit count: how long a sending lasts, in units.
int64_t units_to_last_key_up(const testing::FakePlatform& fake) {
    const auto events = fake.beeper_events();
    // Silence after the last key-up makes no event, so trailing blanks are not counted; with no
    // events the answer is 0.
    return events.empty() ? 0 : events.back().units;
}
}  // namespace

TEST(Sender, ParisAndTheCalibrationTextLastTheirUnits) {
    testing::FakePlatform fake;
    settings.unit_count = 0;
    send_text("PARIS");
    // With the 3 units of silence before each character: P 14, A 8, R 10, I 6, S 8, together 46.
    EXPECT_EQ(units_to_last_key_up(fake), 46);
    fake.clear_events();
    const int64_t before = fake.units();
    send_text(CalibrationText);
    // Subtracting the count taken before the call keeps the units of PARIS out of the result.
    EXPECT_EQ(units_to_last_key_up(fake) - before, 514);
}

TEST(Sender, UnitPatternsOfTexts) {
    // A pattern lists silence_mark pairs in units, then after the bar the silence since the last
    // key-up. A character brings 3 units before it and a blank 6, so "A B" has 6 + 3 = 9 between
    // its letters and three blanks alone give 18.
    const struct {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"E", "3_1|0"},
        {"A B", "3_1 1_3 9_3 1_1 1_1 1_1|0"},
        {"E  E", "3_1 15_1|0"},
        {"   ", "|18"},
        {"", "|0"},
        {"e", "3_1|0"},
        {"*", "3_3 1_1 1_1 1_3|0"},
        {"x", "3_3 1_1 1_1 1_3|0"},
        {"E ", "3_1|6"},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        settings.unit_count = 0;
        send_text(c.text);
        EXPECT_EQ(fake.unit_pattern(0), c.pattern) << '"' << c.text << '"';
    }
}

TEST(Sender, LowerCaseSoundsLikeUpperCase) {
    testing::FakePlatform upper;
    send_text("PARIS QRZ?");
    const std::string upper_pattern = upper.unit_pattern(0);
    // The first pattern is already copied; the second sending must land in this newer fake
    // although the older one is still alive.
    testing::FakePlatform lower;
    send_text("paris qrz?");
    EXPECT_EQ(lower.unit_pattern(0), upper_pattern);
}

TEST(Sender, SpaceStopsAfterTheCharacterBeingSentAndIsConsumed) {
    testing::FakePlatform fake;
    settings.unit_count = 0;
    fake.type_at_units(5, " ");  // during the P of PARIS (its first 11 units)
    send_text("PARIS");
    EXPECT_EQ(fake.unit_pattern(0), "3_1 1_3 1_3 1_1|0");  // P, whole, and nothing more
    EXPECT_FALSE(key_waiting());
}

TEST(Sender, OneOtherWaitingKeyIsDroppedAfterEachCharacter) {
    {
        testing::FakePlatform fake;
        // Both keys arrive during the opening silence, so they are queued before the poll that
        // follows the E.
        fake.type_at_units(1, "xy");
        send_text("E");
        ASSERT_TRUE(key_waiting());  // x was dropped, y is left for the next prompt
        EXPECT_EQ(read_key(), 'y');
    }
    {
        testing::FakePlatform fake;
        fake.type_at_units(1, "x ");
        send_text("EEE");  // x dropped after the first E, the Space stops after the second
        EXPECT_EQ(fake.unit_pattern(0), "3_1 3_1|0");
        EXPECT_FALSE(key_waiting());
    }
    {
        testing::FakePlatform fake;
        fake.type_at_units(1, "xy");
        send_text("  E");  // blanks poll too: x dropped after the first, y after the second
        EXPECT_EQ(fake.unit_pattern(0), "15_1|0");
        EXPECT_FALSE(key_waiting());
    }
}

TEST(Sender, UnitLengthFollowsUnitCountAndZeroGivesNoTime) {
    testing::FakePlatform fake;
    fake.set_unit_time(0, 1000);  // virtual time per unit = unit_count x 1 us
    settings.unit_count = 0;
    send_text("PARIS");
    for (const auto& event : fake.beeper_events()) EXPECT_EQ(event.virtual_ns, 0);
    fake.clear_events();
    settings.unit_count = 7;
    send_text("T");
    const auto events = fake.beeper_events();
    // T is one dash: key-down at 3 x 7 x 1000 = 21000 ns, key-up at 42000 ns.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].virtual_ns, 3 * 7000);  // 3 units of silence
    EXPECT_EQ(events[1].virtual_ns - events[0].virtual_ns, 3 * 7000);
}

TEST(Sender, KeysPrinterLinesTooWhenKeyingIsOnAndTheToneSilent) {
    testing::FakePlatform fake;
    settings.tone_hz = -1;
    settings.printer_keying = 1;
    send_text("A");
    EXPECT_TRUE(fake.beeper_events().empty());
    const auto lines = fake.printer_events();
    ASSERT_EQ(lines.size(), 4u);
    // A after 3 units of silence: dot from 3 to 4, dash from 5 to 8, with 0xFF as key-down and
    // 0x00 as key-up.
    const int64_t expected_units[] = {3, 4, 5, 8};
    const int expected_bytes[] = {0xFF, 0x00, 0xFF, 0x00};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].units, expected_units[i]);
        EXPECT_EQ(lines[i].value, expected_bytes[i]);
    }
}

}  // namespace taprix
