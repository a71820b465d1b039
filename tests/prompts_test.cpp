/*
 * Tests the conversion of typed lines to numbers and the prompt shown after a drill. The
 * conversions need no platform, while the prompt tests share a fixture whose fake clock and
 * scripted keys make waits of many seconds pass at once.
 */
#include <gtest/gtest.h>

#include "core/prompts.h"
#include "support/fake_platform.h"

namespace taprix {

// Blanks and tabs may precede the sign, but none may follow it, so "- 5" gives 0. Values wrap to
// 16 bits: 70000 - 65536 = 4464, and 32768 becomes -32768.
TEST(LineToInt, ReadsTheLeadingNumber) {
    const struct {
        const char* line;
        int16_t value;
    } cases[] = {
        {"-5", -5},     {"12abc", 12},  {"abc", 0},       {"+800", 800}, {"  \t 800", 800},
        {"", 0},        {"- 5", 0},     {"70000", 4464},  {"-70000", -4464},
        {"32768", -32768}, {"800 Hz", 800}, {"\t-12x", -12}, {"++1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(line_to_int(c.line), c.value) << "line [" << c.line << "]";
}

// 4294967297 is 2 to the 32nd plus 1, so it wraps to 1.
TEST(LineToInt, ThirtyTwoBitVariantWrapsModulo2To32) {
    EXPECT_EQ(line_to_int32("2922\r\n"), 2922);
    EXPECT_EQ(line_to_int32("70000"), 70000);
    EXPECT_EQ(line_to_int32("-2147483648"), INT32_MIN);
    EXPECT_EQ(line_to_int32("4294967297"), 1);
}

class AfterDrillPrompt : public ::testing::Test {
protected:
    testing::FakePlatform fake;
};

TEST_F(AfterDrillPrompt, TimesOutWithAWithinTheLastSecond) {
    // Start the wait at several places inside a clock second.
    for (const int64_t offset_ms : {0, 1, 500, 999}) {
        // Moves on to the next full second and then offset_ms into it.
        fake.advance(1000000000LL - fake.virtual_ns() % 1000000000LL + offset_ms * 1000000LL);
        const int64_t start = fake.virtual_ns();
        EXPECT_EQ(after_drill_prompt(5, "\n<< Pause >>"), 'a');
        const double waited = (fake.virtual_ns() - start) / 1e9;
        // A wait that counts changes of the clock's second is shorter when it starts late in one:
        // 5 s from offset 0, but 4.001 s from 999 ms.
        EXPECT_GE(waited, 4.0) << offset_ms;
        EXPECT_LE(waited, 5.0) << offset_ms;
    }
    EXPECT_NE(fake.transcript().find("\nHit Any Key (Q:quit R:retry Space:pause)"), std::string::npos);
}

TEST_F(AfterDrillPrompt, SpaceThenAKeyGivesThatKey) {
    // The second key comes back in its own case, and a second space ends the pause instead of
    // starting another.
    for (const char second : {'q', 'R', ' '}) {
        fake.clear_transcript();
        fake.type(" ");
        fake.type(std::string(1, second));
        EXPECT_EQ(after_drill_prompt(4, "\n<< Pause >>"), second);
        EXPECT_EQ(fake.transcript(), "\nHit Any Key (Q:quit R:retry Space:pause)\n<< Pause >>");
    }
}

TEST_F(AfterDrillPrompt, PauseWaitsWithoutLimit) {
    fake.type(" ");
    // Far beyond the 5 s limit, which must no longer apply once the pause has begun.
    fake.type_at_seconds(100, "x");
    EXPECT_EQ(after_drill_prompt(5, "<< Pause >>"), 'x');
    EXPECT_GE(fake.virtual_ns(), 100LL * 1000000000LL);
}

TEST_F(AfterDrillPrompt, AKeyTypedAheadIsTheResultAtOnce) {
    fake.type_at_seconds(0, "Q");
    const int64_t start = fake.virtual_ns();
    EXPECT_EQ(after_drill_prompt(5, "\n<< Pause >>"), 'Q');
    EXPECT_EQ(fake.virtual_ns(), start);
}

}  // namespace taprix
