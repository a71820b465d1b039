/*
 * Types scripted keys into the fake platform, runs keyboard_sounding until it reads @, then
 * compares what was keyed with what was shown. The two are checked apart because some keys are
 * echoed without being sounded. The keys must be queued before the call, which returns only after
 * the @. The settings are shared globals, so tests that depend on tone, keying or unit length set
 * them first.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "drills/text/keyboard_sounding.h"
#include "platform/platform.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// Each pair is the silence before a mark, then the mark, in units; the number after the bar is the
// silence left at the end. P is 3_1 1_3 1_3 1_1, its first 3 being the gap before the letter.
const char* const ParisPattern = "3_1 1_3 1_3 1_1 3_1 1_3 3_1 1_3 1_1 3_1 1_1 3_1 1_1 1_1|0";
}  // namespace

TEST(KeyboardSounding, EchoesAndSoundsEachKeyWithTheGapsOfASentText) {
    // A space adds 6 units to the 3 before the next letter, hence 9_1 in "E E@" and 12 left over
    // after two spaces. The literals are split after some hex escapes because a following c or E
    // would be read as another hex digit.
    const struct {
        const char* keys;
        const char* pattern;
        const char* echoed;
    } cases[] = {
        {"PARIS@", ParisPattern, "PARIS@"},
        {"paris@", ParisPattern, "paris@"},
        {"E E@", "3_1 9_1|0", "E E@"},
        {"E  @", "3_1|12", "E  @"},
        {"*\"@", "3_3 1_1 1_1 1_3 3_1 1_3 1_1 1_1 1_3 1_1|0", "*\"@"},
        // Echoed, not sounded, no delay; a control key in caret form, a byte
        // that starts no character as "?", a whole character as it is.
        {"E\t\x1b#\x82~E@", "3_1 3_1|0", "E\t^[#?~E@"},
        {"\x1b" "c\x0e\x7f\xc2\x9b" "E\xe3\x81\x82@", "3_3 1_1 1_3 1_1 3_1|0", "^[c^N^??E\xe3\x81\x82@"},
        {"@E", "|0", "@"},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        settings.unit_count = 0;
        fake.type(c.keys);
        EXPECT_EQ(keyboard_sounding(), 0);
        EXPECT_EQ(fake.unit_pattern(), c.pattern) << c.keys;
        EXPECT_EQ(fake.transcript(), std::string("\x1b[2J\x1b[H終了するには @ を押してください\n") + c.echoed) << c.keys;
    }
}

TEST(KeyboardSounding, ReturnStartsANewScreenLineAndSoundsNothing) {
    testing::FakePlatform fake;
    fake.type("A\rB");
    fake.type_key(NonMorseKey);
    fake.type("\n@");
    keyboard_sounding();
    EXPECT_EQ(fake.screen_row(1), "終了するには @ を押してください");
    EXPECT_EQ(fake.screen_row(2), "A");
    EXPECT_EQ(fake.screen_row(3), "B");
    EXPECT_EQ(fake.screen_row(4), "");  // the echoed LF moves down once, the "\n" once more
    EXPECT_EQ(fake.screen_row(5), "@");
    // Neither Return nor the non-Morse key lengthens the gap before B.
    EXPECT_EQ(fake.unit_pattern(), "3_1 1_3 3_3 1_1 1_1 1_1|0");  // A, then B 3 units after it
}

TEST(KeyboardSounding, KeysTypedAheadAreSoundedInOrderBeforeTheAt) {
    testing::FakePlatform fake;
    fake.type_at_units(0, "TE@X");  // all waiting before the first is read
    keyboard_sounding();
    EXPECT_EQ(fake.unit_pattern(), "3_3 3_1|0");
    // The @ ends the sounding without dropping later keys: X is still there for the next reader.
    EXPECT_EQ(read_key(), 'X');
}

TEST(KeyboardSounding, KeysTheToneAndThePrinterLinesAsSet) {
    testing::FakePlatform fake;
    fake.set_unit_time(0, 1000);
    settings.unit_count = 38;
    settings.tone_hz = -1;
    settings.printer_keying = 1;
    fake.type("T@");
    keyboard_sounding();
    EXPECT_TRUE(fake.beeper_events().empty());
    const auto lines = fake.printer_events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].value, 0xFF);
    EXPECT_EQ(lines[1].value, 0x00);
    // T is one dash of 3 units, each 38 counts of 1000 ns: 114,000 ns between line up and line
    // down.
    EXPECT_EQ(lines[1].virtual_ns - lines[0].virtual_ns, 3 * 38 * 1000);
}

}  // namespace taprix
