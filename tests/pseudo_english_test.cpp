/*
 * Runs the pseudo-English drill from its first question to its last key and judges it by the
 * transcript, the word flags and the state of the random generator. The fixture works out
 * beforehand which words seed 0 will draw and builds a word file around them. The drill then
 * starts from the same seed, so its texts are known exactly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/random.h"
#include "core/records.h"
#include "drills/word/pseudo_english.h"
#include "drills/word/word_index.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// Moves on by the whole length of a match, so overlapping matches are not counted twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// The speed and time of the first speed line.
void first_speed_line(const std::string& out, double& speed, double& seconds) {
    // A failed ASSERT leaves only this helper and the calling test goes on, which is why callers
    // set both values to 0 first.
    const std::size_t at = out.find("Speed = ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Speed = %lf  Time = %lf", &speed, &seconds), 2);
}

class PseudoEnglish : public ::testing::Test {
protected:
    // 30 words: the first one drawn from seed 0 is ABC, every other one DE.
    void SetUp() override {
        // Rehearses the drill's draws. Seed 0 gives 0, 21468 and 9988: word 0 comes first, 21468 %
        // 30 = 18 comes second, and 9988 is left as the next draw.
        set_random_state(0);
        first_ = rand() % 30;
        int second = 0;
        // A word already used is drawn again, so the rehearsal repeats a draw that hits the first
        // word.
        do {
            second = rand() % 30;
        } while (second == first_);
        next_draw_ = rand();
        std::string bytes;
        // Each word ends with a NUL, which is the only separator in the file.
        for (int k = 0; k < 30; ++k) bytes += std::string(k == first_ ? "ABC" : "DE") + '\0';
        folder.write("TAPRIX.DT", bytes);
        // The index can be loaded only once the file exists. Whatever loading shows is then
        // cleared, and the seed is set back so that the drill repeats the rehearsed draws.
        load_word_index();
        fake.clear_transcript();
        set_random_state(0);
        fake.set_unit_time(100000000);  // 100 ms a unit: every text lasts whole seconds
    }
    testing::TempFolder folder;
    testing::FakePlatform fake;
    int first_ = 0;
    int next_draw_ = 0;
};

}  // namespace

TEST_F(PseudoEnglish, WordsUntilTheRequestIsReached) {
    // Asks for 5 characters, declines the framing and quits after the text. ABC and DE make
    // exactly 5, as the blank between them does not count.
    fake.type("5\rnq");
    EXPECT_EQ(pseudo_english_drill(), 0);
    const std::string& out = fake.transcript();
    EXPECT_NE(out.find("\n\n[ ABC DE ]"), std::string::npos);
    double speed = 0, seconds = 0;
    first_speed_line(out, speed, seconds);
    EXPECT_NEAR(speed, 5 / seconds * 60, 0.01);
    EXPECT_NE(out.find("(2/30)\n"), std::string::npos);
    EXPECT_EQ(word_flags.used_count, 2);
    EXPECT_EQ(word_flags.used[static_cast<std::size_t>(first_)], 1);
}

TEST_F(PseudoEnglish, FramingAndRetryWithoutDrawing) {
    fake.type("5\ryr q");
    fake.type("q");
    EXPECT_EQ(pseudo_english_drill(), 0);
    const std::string& out = fake.transcript();
    EXPECT_NE(out.find("\n文字数(最大500字)は？5\nHR HR BT ...AR を入れますか(y/n)?y\n"), std::string::npos);
    EXPECT_EQ(occurrences(out, "\n\n[ HR HR = ABC DE + ]"), 2u);  // 16 characters, sent twice
    EXPECT_EQ(occurrences(out, "(2/30)\n"), 2u);
    EXPECT_NE(out.find("\n<< Pause >>"), std::string::npos);
    double speed = 0, seconds = 0;
    first_speed_line(out, speed, seconds);
    // The framing counts towards the speed: HR, HR, =, ABC, DE and + make 11 characters without
    // the blanks.
    EXPECT_NEAR(speed, 11 / seconds * 60, 0.01);
    EXPECT_EQ(rand(), next_draw_);  // R drew no word
    EXPECT_EQ(word_flags.used_count, 2);
}

TEST_F(PseudoEnglish, RequestOutsideOneTo500LeavesAtOnce) {
    const struct {
        const char* line;
        bool accepted;
    } cases[] = {{"500", true}, {"1", true}, {"501", false}, {"0", false}, {"-3", false}, {"", false}, {"abc", false}};
    for (const auto& c : cases) {
        fake.clear_transcript();
        fake.type(std::string(c.line) + "\r");
        // Only an accepted number leads to the framing question, so only then are more keys
        // needed.
        if (c.accepted) fake.type("nq");
        pseudo_english_drill();
        EXPECT_EQ(fake.transcript().find("HR HR BT") != std::string::npos, c.accepted) << c.line;
    }
}

TEST_F(PseudoEnglish, NewTextAfterAnyOtherKey) {
    // A request for 1 still sends a whole word, ABC. The x then asks for a new text, which cannot
    // use ABC again.
    fake.type("1\rnxq");
    pseudo_english_drill();
    EXPECT_EQ(occurrences(fake.transcript(), "\n\n[ "), 2u);
    EXPECT_NE(fake.transcript().find("\n\n[ ABC ]"), std::string::npos);
    EXPECT_NE(fake.transcript().find("\n\n[ DE ]"), std::string::npos);
}

TEST_F(PseudoEnglish, VanishedWordFileIsReportedAndNothingDrawn) {
    // The index is already loaded, so the loss shows only when the drill opens the file for its
    // words.
    std::filesystem::remove("TAPRIX.DT");
    fake.type("5\rnx");
    EXPECT_EQ(pseudo_english_drill(), 0);
    EXPECT_NE(fake.transcript().find("\nデータファイル[ taprix.dt ]が見つかりません\n何かキーを押してください\n"),
              std::string::npos);
    EXPECT_EQ(word_flags.used_count, 0);
    const int next = rand();
    set_random_state(0);
    EXPECT_EQ(next, rand());  // no draw was made
}

TEST(PseudoEnglishEmptyWords, AListOfEmptyWordsDoesNotHang) {
    testing::TempFolder folder;
    // Thirty NULs are thirty empty words. They never add up to 5 characters, so the text must end
    // when the words run out, leaving just the 29 blanks between them.
    folder.write("TAPRIX.DT", std::string(30, '\0'));
    testing::FakePlatform fake;
    load_word_index();
    fake.type("5\rnq");
    EXPECT_EQ(pseudo_english_drill(), 0);
    EXPECT_NE(fake.transcript().find("\n\n[ " + std::string(29, ' ') + " ]"), std::string::npos);
}

}  // namespace taprix
