#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/character/block_drill.h"
#include "engine/morse_table.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
constexpr int64_t UnitNs = 100000000;  // 100 ms a unit: every sending here lasts over a second, so has its speed line

char char_of_code(const std::string& code) {
    for (const char c : MorseCharset.substr(26)) {  // upper case, digits and signs
        std::string row_code;
        for (const int16_t element : MorseTable[static_cast<std::size_t>(morse_row(c))])
            if (element != element_end) row_code += element == element_dot ? '.' : '-';
        if (row_code == code) return c;
    }
    return '#';
}

// The texts heard, read back from the beeper: element lengths give dots and
// dashes, silences of 1, 3 and 9 units the gaps; a silence far longer in
// virtual time than its units (a prompt's wait) starts a new sending.
std::vector<std::string> heard_texts(const testing::FakePlatform& fake) {
    std::vector<std::string> texts;
    std::string code;
    const auto events = fake.beeper_events();
    const testing::KeyEvent* last_off = nullptr;
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        const auto& on = events[i];
        const auto& off = events[i + 1];
        if (last_off == nullptr || on.virtual_ns - last_off->virtual_ns > (on.units - last_off->units) * UnitNs + 500000000) {
            if (!code.empty()) texts.back() += char_of_code(code);
            texts.emplace_back();
            code.clear();
        } else if (on.units - last_off->units >= 3) {
            texts.back() += char_of_code(code);
            code.clear();
            for (int64_t gap = on.units - last_off->units; gap >= 9; gap -= 6) texts.back() += ' ';
        }
        code += off.units - on.units == 1 ? '.' : '-';
        last_off = &off;
    }
    if (!code.empty()) texts.back() += char_of_code(code);
    return texts;
}

// The blocks the generator gives from the fake's seed 0, worked out by hand
// from its formula, and the units each sending lasts from its first unit to
// its last key-up (2 before each character, 2 a dot, 4 a dash, 6 a blank).
const std::string Block0 = "ASERO BDHGM PMRIB FYZCH IBDTM";
constexpr int64_t Block0Units = 284;
const std::string Block1 = "RKUMT UHYYR IIXDC BIJTQ JEZAB";  // the next block
constexpr int64_t Block1Units = 294;
const std::string FramedBlock0 = "HR HR = " + Block0 + " +";
constexpr int64_t FramedBlock0Units = 380;  // HR HR = before and  + after add 96

// The learner's keys at the drill's prompts: each step's first key comes one
// second after the sending before it has ended, the rest at once (at the pause).
struct Step {
    std::string keys;
    int64_t units_before;  // the units the drill sounds between the previous step and this one
};

void type_steps(testing::FakePlatform& fake, const std::vector<Step>& steps) {
    double at = 0;
    for (const Step& step : steps) {
        at += static_cast<double>(step.units_before * UnitNs) / 1e9 + 1.0;
        fake.type_at_seconds(at, step.keys.substr(0, 1));
        fake.type(step.keys.substr(1));
    }
}

int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Every speed line must show count / time x 60.
void expect_speed_lines_count(const std::string& transcript, int count, int lines) {
    int seen = 0;
    for (auto at = transcript.find("\n  Speed = "); at != std::string::npos;
         at = transcript.find("\n  Speed = ", at + 1)) {
        double speed = 0;
        double time = 0;
        ASSERT_EQ(std::sscanf(transcript.c_str() + at, "\n  Speed = %lf  Time = %lf\n", &speed, &time), 2);
        ASSERT_GT(time, 0);
        char expected[64];
        std::snprintf(expected, sizeof expected, "\n  Speed = %4.2f  Time = %4.2f\n", count / time * 60.0, time);
        EXPECT_EQ(transcript.compare(at, std::string(expected).size(), expected), 0) << expected;
        ++seen;
    }
    EXPECT_EQ(seen, lines);
}

class BlockDrill : public ::testing::Test {
protected:
    BlockDrill() { fake.set_unit_time(UnitNs); }
    testing::FakePlatform fake;
};
}  // namespace

TEST_F(BlockDrill, MenuDrawsItsItemsAndKindLabels) {
    const struct {
        int16_t kind;
        const char* label;
    } cases[] = {{0, "英字"}, {1, "数字"}, {2, "記号"}, {3, "英字＋数字"}, {4, "英字＋数字＋記号"},
                 {9, "英字＋数字＋記号"}, {-1, "英字＋数字＋記号"}};
    for (const auto& c : cases) {
        settings.char_kind = c.kind;
        fake.type("\r");
        block_drill_menu();
        EXPECT_EQ(fake.screen_at(8, 25), "<< ブロック練習 >>");
        EXPECT_EQ(fake.screen_at(10, 25), "1 .... ブロック練習開始");
        EXPECT_EQ(fake.screen_at(11, 25), "2 .... ブロック変更(Now:5 * 5)");
        EXPECT_EQ(fake.screen_at(12, 25), std::string("3 .... 文字種の変更(Now:") + c.label + ")");
        EXPECT_EQ(fake.screen_at(14, 25), "番号を選んでください(Returnで戻る)");
        EXPECT_EQ(fake.screen_row(13), "");
    }
}

TEST_F(BlockDrill, UnitMenuKeepsTheLimit) {
    const char* const too_large = "\n文字列が大きくなりすぎました\n";
    const struct {
        const char* typed;
        int16_t chars;
        int16_t count;
        bool refused;
    } cases[] = {
        {"1\r249\r", 1, 249, false},
        {"1\r250\r", 5, 5, true},
        {"5\r83\r", 5, 83, false},
        {"5\r84\r", 5, 5, true},
        {"32767\r2\r", 5, 5, true},
        {"6\r100\r", 5, 5, true},  // the valid 6 goes back too
        {"\r\r", 5, 5, false},
        {"0\r-3\r", 5, 5, false},
        {"abc\r 7x\r", 5, 7, false},
        {"497\r1\r", 497, 1, false},
        {"498\r1\r", 5, 5, true},
        {"65537\r\r", 1, 5, false},  // 65537 reads as 1
    };
    for (const auto& c : cases) {
        settings.block_chars = 5;
        settings.block_count = 5;
        fake.clear_transcript();
        fake.type(c.typed);
        block_unit_menu();
        EXPECT_EQ(settings.block_chars, c.chars) << c.typed;
        EXPECT_EQ(settings.block_count, c.count) << c.typed;
        EXPECT_EQ(fake.transcript().find(too_large) != std::string::npos, c.refused) << c.typed;
        EXPECT_EQ(fake.screen_at(8, 25), "<< ブロックの単位変更 >>");
        EXPECT_TRUE(fake.screen_at(11, 25).starts_with("ブロック数 ?")) << fake.screen_row(11);
    }
}

TEST_F(BlockDrill, RefusedSizeShowsTheOldSizeInTheMenu) {
    fake.type("2" "6\r100\r" "\r");
    block_drill_menu();
    EXPECT_EQ(fake.screen_at(11, 25), "2 .... ブロック変更(Now:5 * 5)");
}

TEST_F(BlockDrill, KindMenu) {
    const struct {
        const char* typed;
        int16_t kind;
    } cases[] = {{"1\r", 0}, {"5\r", 4}, {"3\r", 2}, {"0\r", 3}, {"6\r", 3}, {"abc\r", 3}, {"\r", 3}, {"-1\r", 3}};
    for (const auto& c : cases) {
        fake.type(c.typed);
        EXPECT_EQ(char_kind_menu(3), c.kind) << c.typed;
    }
    EXPECT_EQ(fake.screen_at(8, 25), "文字の種類変更");
    const char* rows[] = {"1 .... 英字 ( A ～ Z )", "2 .... 数字 ( 0 ～ 9 )", "3 .... 記号", "4 .... 英字＋数字",
                          "5 .... 英字＋数字＋記号"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fake.screen_at(10 + i, 25), rows[i]);
    EXPECT_TRUE(fake.screen_at(16, 25).starts_with("番号を選んでください(Returnで戻る)"));

    fake.type("33\r\r");  // menu item 3 stores the choice
    block_drill_menu();
    EXPECT_EQ(settings.char_kind, 2);
}

// Each seed gives its own groups of the size and kind the settings ask for,
// sounded in exactly the units of their code.
TEST_F(BlockDrill, EachSeedGivesItsBlock) {
    const struct {
        uint32_t seed;
        int16_t chars;
        int16_t count;
        int16_t kind;
        const char* block;
        int64_t units;
    } cases[] = {
        {0, 5, 5, 0, "ASERO BDHGM PMRIB FYZCH IBDTM", 284},
        {1234, 5, 5, 0, "WKHLQ BNXJM HXPWD DGQQD MADTW", 316},
        {3481, 3, 4, 3, "M3X GB5 P6J 1CX", 186},  // the largest seed of the start-up clock
        {59, 2, 3, 2, "'/ (' :?", 128},
        {7, 1, 1, 1, "4", 14},
        {0, 4, 6, 4, "AME, (5NN 0KV2 )OPD QZ=/ A5Z\"", 358},
        {0, 4, 6, 7, "AME, (5NN 0KV2 )OPD QZ=/ A5Z\"", 358},  // a kind from a hand-edited file: as 4
    };
    for (const auto& c : cases) {
        testing::FakePlatform local;
        local.set_unit_time(UnitNs);
        settings.block_chars = c.chars;
        settings.block_count = c.count;
        settings.char_kind = c.kind;
        set_random_state(c.seed);
        local.type("n");
        type_steps(local, {{"x", 0}, {"q", c.units}});
        block_drill_run();
        const std::string label = "seed " + std::to_string(c.seed) + " kind " + std::to_string(c.kind);
        EXPECT_EQ(heard_texts(local), std::vector<std::string>{c.block}) << label;
        EXPECT_NE(local.transcript().find(std::string("\n\n[ ") + c.block + " ]"), std::string::npos) << label;
        EXPECT_EQ(local.units(), c.units) << label;
        expect_speed_lines_count(local.transcript(), c.chars * c.count, 1);
    }
}

TEST_F(BlockDrill, FramedBlockSoundsThirtyNineCharactersCountedAsThirtyOne) {
    fake.type("y");
    type_steps(fake, {{"x", 0}, {"q", FramedBlock0Units}});
    block_drill_run();
    ASSERT_EQ(FramedBlock0.size(), 39u);
    EXPECT_EQ(heard_texts(fake), std::vector<std::string>{FramedBlock0});
    EXPECT_NE(fake.transcript().find("\n\n[ " + FramedBlock0 + " ]"), std::string::npos);
    EXPECT_EQ(fake.units(), FramedBlock0Units);
    expect_speed_lines_count(fake.transcript(), 31, 1);
}

TEST_F(BlockDrill, KeysAfterEachPrompt) {
    const std::string& block = Block0;
    const std::string& framed = FramedBlock0;
    const struct {
        const char* framing;
        std::vector<Step> steps;
        std::vector<std::string> heard;
    } cases[] = {
        {"n", {{"q", 0}}, {}},
        {"n", {{"Q", 0}}, {}},
        {"n", {{" q", 0}}, {}},                                                 // Space, then Q leaves
        {"n", {{"r", 0}, {"q", Block0Units}}, {block}},                         // nothing to repeat yet: a new block
        {"y", {{"R", 0}, {"q", FramedBlock0Units}}, {framed}},
        {"y", {{"x", 0}, {"r", FramedBlock0Units}, {"q", FramedBlock0Units}}, {framed, framed}},  // framed again
        {"n", {{"x", 0}, {"R", Block0Units}, {"q", Block0Units}}, {block, block}},
        {"n", {{"x", 0}, {"\r", Block0Units}, {"q", Block1Units}}, {block, Block1}},  // Return goes on
        {"n", {{"  ", 0}, {"q", Block0Units}}, {block}},                        // Space, then Space goes on
        {"n", {{"x", 0}, {" r", Block0Units}, {"q", Block0Units}}, {block, block}},  // Space, then R repeats
    };
    for (const auto& c : cases) {
        testing::FakePlatform local;
        local.set_unit_time(UnitNs);
        local.type(c.framing);
        type_steps(local, c.steps);
        block_drill_run();
        const std::string label = std::string(c.framing) + " then " + c.steps.front().keys;
        EXPECT_EQ(heard_texts(local), c.heard) << label;
        int64_t units = 0;
        for (const Step& step : c.steps) units += step.units_before;
        EXPECT_EQ(local.units(), units) << label;
        expect_speed_lines_count(local.transcript(), c.framing[0] == 'y' ? 31 : 25, static_cast<int>(c.heard.size()));
        EXPECT_EQ(count_of(local.transcript(), "\nBlock:5 * 5\nHit Any Key (Q:quit R:retry Space:pause)"),
                  static_cast<int>(c.heard.size()) + 1)
            << label;
    }
}

TEST_F(BlockDrill, TheFirstBlockWaitsForThePromptsTimeOut) {
    fake.set_unit_time(1000000);
    fake.type("n");
    fake.type_at_seconds(7.5, "q");  // after the block, at the second prompt
    block_drill_run();
    ASSERT_FALSE(fake.beeper_events().empty());
    const int64_t first_tone = fake.beeper_events().front().virtual_ns;
    EXPECT_GE(first_tone, 4000000000LL);
    EXPECT_LE(first_tone, 5100000000LL);
    EXPECT_EQ(fake.screen_row(1), "HR HR BT ... AR を入れますか(y/n)?n");
    EXPECT_EQ(fake.screen_row(3), "Block:5 * 5");
    EXPECT_EQ(fake.screen_row(4), "Hit Any Key (Q:quit R:retry Space:pause)");
}

TEST_F(BlockDrill, ASizeOutsideTheLimitFromTheFileDrillsFiveByFive) {
    const struct {
        int16_t chars;
        int16_t count;
    } cases[] = {{32767, 32767}, {0, 5}, {5, -1}, {-32768, -32768}, {5, 84}};
    for (const auto& c : cases) {
        testing::FakePlatform local;
        local.set_unit_time(UnitNs);
        settings.block_chars = c.chars;
        settings.block_count = c.count;
        local.type("n");
        type_steps(local, {{"x", 0}, {"q", Block0Units}});
        block_drill_run();
        EXPECT_EQ(heard_texts(local), std::vector<std::string>{Block0}) << c.chars << "x" << c.count;
        EXPECT_EQ(settings.block_chars, 5);
        EXPECT_EQ(settings.block_count, 5);
        EXPECT_NE(local.transcript().find("\nBlock:5 * 5"), std::string::npos);
    }
}

}  // namespace taprix
