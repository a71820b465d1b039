// The spacing of a sending (TAPRIX_SPACING): the program's own gaps, the
// standard ones, and Farnsworth's, which stretch only the silences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "engine/sender.h"
#include "engine/spacing.h"
#include "platform/backend.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {

constexpr int64_t count_ns = 125'000;  // one count of the paced delay loop
constexpr int64_t samples_per_count = 6;  // at 48000 Hz

// Silence before each mark and the mark, in loop counts, from the fake's
// virtual time (one count of the loop taking count_ns).
std::vector<std::pair<int64_t, int64_t>> loop_pattern(const testing::FakePlatform& fake) {
    std::vector<std::pair<int64_t, int64_t>> pattern;
    const auto events = fake.beeper_events();
    int64_t last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        pattern.emplace_back((events[i].virtual_ns - last) / count_ns,
                             (events[i + 1].virtual_ns - events[i].virtual_ns) / count_ns);
        last = events[i + 1].virtual_ns;
    }
    return pattern;
}

// The same pattern built from the codes of the words (characters separated
// by blanks): `character_gap` before each character, `word_gap` before the
// first character of each further word, one unit between elements.
std::vector<std::pair<int64_t, int64_t>> expected_pattern(const std::vector<std::string>& words, int64_t unit,
                                                          int64_t character_gap, int64_t word_gap) {
    std::vector<std::pair<int64_t, int64_t>> pattern;
    for (std::size_t w = 0; w < words.size(); ++w) {
        int64_t before = w == 0 ? character_gap : word_gap;
        for (const char element : words[w]) {
            if (element == ' ') {
                before = character_gap;
                continue;
            }
            pattern.emplace_back(before, element == '.' ? unit : 3 * unit);
            before = unit;
        }
    }
    return pattern;
}

const std::string paris_code = ".--. .- .-. .. ...";

}  // namespace

TEST(Spacing, StandardGivesSevenUnitsBetweenWordsAndTheOriginalNine) {
    const struct {
        SpacingRule rule;
        const char* text;
        const char* pattern;
    } cases[] = {
        {SpacingRule::original, "A B", "3_1 1_3 9_3 1_1 1_1 1_1|0"},
        {SpacingRule::standard, "A B", "3_1 1_3 7_3 1_1 1_1 1_1|0"},
        {SpacingRule::standard, "E  E", "3_1 11_1|0"},
        {SpacingRule::standard, "E ", "3_1|4"},
        {SpacingRule::standard, "PARIS", "3_1 1_3 1_3 1_1 3_1 1_3 3_1 1_3 1_1 3_1 1_1 3_1 1_1 1_1|0"},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        set_sending_spacing({c.rule, 0});
        send_text(c.text);
        EXPECT_EQ(fake.unit_pattern(0), c.pattern) << '"' << c.text << '"';
    }
}

// PARIS at three Farnsworth speeds (characters / overall, in WPM) with the
// paced loop's 125 us a count: at 48 kHz a count is 6 samples, so every
// stretch is a whole number of samples. The calibration 48000 gives the
// ARRL's unit of 1.2 / c seconds exactly at 20 and 25 WPM (480 and 384
// counts) and to a third of a count at 18 WPM (533 for 533.3).
TEST(Spacing, FarnsworthParisTable) {
    const struct {
        int character_wpm, overall_wpm;
        int64_t unit, character_gap, word_gap;  // loop counts
        int64_t word_samples;                   // PARIS and its spacing at 48 kHz
    } table[] = {
        {20, 5, 480, 12808, 29888, 576000},   // 12 s a word
        {18, 10, 533, 4970, 11597, 288000},   // 6 s
        {25, 4, 384, 17068, 39824, 720000},   // 15 s
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.character_wpm) + "/" + std::to_string(row.overall_wpm) + " WPM");
        testing::FakePlatform fake;
        fake.set_unit_time(0, count_ns);
        settings.calibration = 48000;
        settings.speed_cpm = static_cast<int16_t>(5 * row.character_wpm);
        settings.unit_count = settings.calibration / settings.speed_cpm;
        set_sending_spacing({SpacingRule::farnsworth, static_cast<int16_t>(5 * row.overall_wpm)});
        send_text("PARIS PARIS");
        ASSERT_EQ(settings.unit_count, row.unit);
        EXPECT_EQ(loop_pattern(fake),
                  expected_pattern({paris_code, paris_code}, row.unit, row.character_gap, row.word_gap));
        // PARIS with its spacing: 31 units of characters, 4 character gaps, a word gap.
        const int64_t word = 31 * row.unit + 4 * row.character_gap + row.word_gap;
        EXPECT_EQ(word * samples_per_count, row.word_samples);
        EXPECT_EQ(row.word_samples, 48000LL * 60 / row.overall_wpm);
        // The ARRL's formula in seconds: ta = (60c - 37.2s) / (cs), tc = 3ta/19,
        // tw = 7ta/19. Each gap is whole counts, tc rounded and tw taking up the
        // word's remainder; the ARRL's 37.2/c counts 31 units of 1.2/c s, ours
        // the unit the calibration gave.
        const double c = row.character_wpm, s = row.overall_wpm;
        const double counts_per_second = 1e9 / count_ns;
        const double ta = (60 * c - 37.2 * s) / (c * s) + 31 * (1.2 / c - row.unit / counts_per_second);
        EXPECT_NEAR(static_cast<double>(row.character_gap), 3 * ta / 19 * counts_per_second, 0.5);
        EXPECT_NEAR(static_cast<double>(row.word_gap), 7 * ta / 19 * counts_per_second, 2.0);
    }
}

TEST(Spacing, FarnsworthStretchesOnlyTheSilencesAndStopsAtStandard) {
    // The elements of every character keep their units; an overall speed at
    // or above the character speed is standard spacing.
    const FarnsworthGaps standard = farnsworth_gaps(480, 100, count_ns, 48000);
    EXPECT_EQ(standard.character_loops, 3 * 480);
    EXPECT_EQ(standard.word_loops, 7 * 480);
    EXPECT_EQ(farnsworth_gaps(480, 500, count_ns, 48000).word_loops, 7 * 480);
    // Without a paced clock (TAPRIX_DELAY=loop) the calibration says how many
    // counts a second holds: 46693 x 514 / 3000 = 8000.07, so the word PARIS
    // at 25 CPM takes 96001 counts in place of 96000.
    const FarnsworthGaps by_calibration = farnsworth_gaps(466, 25, 0, 46693);
    EXPECT_EQ(31 * 466 + 4 * by_calibration.character_loops + by_calibration.word_loops, 96001);

    testing::FakePlatform fake;
    fake.set_unit_time(0, count_ns);
    settings.unit_count = 480;
    set_sending_spacing({SpacingRule::farnsworth, 25});
    send_text("A");
    EXPECT_EQ(loop_pattern(fake), expected_pattern({".-"}, 480, 12808, 0));
}

}  // namespace taprix
