#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/character/block_drill.h"
#include "drills/character/random_groups.h"
#include "engine/morse_table.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
constexpr int64_t UnitNs = 10000000;  // 10 ms a unit: a framed 5 x 5 block takes seconds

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

// The units a sending of text lasts, from its first unit to its last key-up.
int64_t units_of(const std::string& text) {
    int64_t units = 0;
    for (const char c : text) {
        if (c == ' ') {
            units += 6;
            continue;
        }
        units += 2;
        for (const int16_t element : MorseTable[static_cast<std::size_t>(morse_row(c))])
            if (element != element_end) units += element == element_dot ? 2 : 4;
    }
    return units;
}

// The learner's keys at the drill's prompts: each step's first key comes one
// second after the sending before it has ended, the rest at once (at the pause).
struct Step {
    std::string keys;
    std::string sounded_before;  // what the drill sounds between the previous step and this one
};

void type_steps(testing::FakePlatform& fake, const std::vector<Step>& steps) {
    double at = 0;
    for (const Step& step : steps) {
        at += static_cast<double>(units_of(step.sounded_before) * UnitNs) / 1e9 + 1.0;
        fake.type_at_seconds(at, step.keys.substr(0, 1));
        fake.type(step.keys.substr(1));
    }
}

// The blocks the drill makes one after another: the fake seeds the generator with 0.
std::vector<std::string> blocks_from_seed(int16_t chars, int16_t count, int16_t kind, int how_many) {
    std::vector<std::string> blocks(static_cast<std::size_t>(how_many));
    set_random_state(0);
    for (std::string& block : blocks) make_random_groups(chars, count, kind, block);
    set_random_state(0);
    return blocks;
}

std::string first_block(int16_t chars, int16_t count, int16_t kind) {
    return blocks_from_seed(chars, count, kind, 1).front();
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

TEST_F(BlockDrill, FramedBlockSoundsThirtyNineCharactersCountedAsThirtyOne) {
    const std::string block = first_block(5, 5, 0);
    const std::string framed = "HR HR = " + block + " +";
    fake.type("y");
    type_steps(fake, {{"x", ""}, {"q", framed}});
    block_drill_run();
    ASSERT_EQ(framed.size(), 39u);
    EXPECT_EQ(heard_texts(fake), std::vector<std::string>{framed});
    EXPECT_NE(fake.transcript().find("\n\n[ " + framed + " ]"), std::string::npos);
    expect_speed_lines_count(fake.transcript(), 31, 1);
}

TEST_F(BlockDrill, KeysAfterEachPrompt) {
    const auto blocks = blocks_from_seed(5, 5, 0, 2);
    const std::string& block = blocks[0];
    const std::string framed = "HR HR = " + block + " +";
    const struct {
        const char* framing;
        std::vector<Step> steps;
        std::vector<std::string> heard;
    } cases[] = {
        {"n", {{"q", ""}}, {}},
        {"n", {{"Q", ""}}, {}},
        {"n", {{" q", ""}}, {}},                                    // Space, then Q leaves
        {"n", {{"r", ""}, {"q", block}}, {block}},                  // nothing to repeat yet: a new block
        {"y", {{"R", ""}, {"q", framed}}, {framed}},
        {"y", {{"x", ""}, {"r", framed}, {"q", framed}}, {framed, framed}},  // framed again
        {"n", {{"x", ""}, {"R", block}, {"q", block}}, {block, block}},
        {"n", {{"x", ""}, {"\r", block}, {"q", blocks[1]}}, {block, blocks[1]}},  // Return goes on
        {"n", {{"  ", ""}, {"q", block}}, {block}},                 // Space, then Space goes on
        {"n", {{"x", ""}, {" r", block}, {"q", block}}, {block, block}},  // Space, then R repeats
    };
    for (const auto& c : cases) {
        testing::FakePlatform local;
        local.set_unit_time(UnitNs);
        local.type(c.framing);
        type_steps(local, c.steps);
        block_drill_run();
        const std::string label = std::string(c.framing) + " then " + c.steps.front().keys;
        EXPECT_EQ(heard_texts(local), c.heard) << label;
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

TEST_F(BlockDrill, KindAndSizeComeFromTheSettings) {
    settings.block_chars = 4;
    settings.block_count = 6;
    settings.char_kind = 7;  // drawn as kind 4
    const std::string block = first_block(4, 6, 4);
    fake.type("n");
    type_steps(fake, {{"x", ""}, {"q", block}});
    block_drill_run();
    EXPECT_EQ(heard_texts(fake), std::vector<std::string>{block});
    expect_speed_lines_count(fake.transcript(), 24, 1);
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
        const std::string block = first_block(5, 5, 0);
        local.type("n");
        type_steps(local, {{"x", ""}, {"q", block}});
        block_drill_run();
        EXPECT_EQ(heard_texts(local), std::vector<std::string>{block}) << c.chars << "x" << c.count;
        EXPECT_EQ(settings.block_chars, 5);
        EXPECT_EQ(settings.block_count, 5);
        EXPECT_NE(local.transcript().find("\nBlock:5 * 5"), std::string::npos);
    }
}

}  // namespace taprix
