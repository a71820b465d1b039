/*
 * Runs the text drills and their menu against a fake platform and checks what they show. use_text
 * puts a practice file in a temporary folder, then checks and indexes it. Each test queues its
 * keys before it calls the drill or menu, since that call returns only when the keys have led out
 * of it. Afterwards the transcript tells what was shown over time, and the screen what stands
 * there at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "drills/text/practice_text.h"
#include "drills/text/text_drill.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// The bracketed lines shown, in order.
std::vector<std::string> sent_lines(const std::string& transcript) {
    std::vector<std::string> lines;
    // The pattern is four characters long, so `at` moves on to the text itself. An empty line
    // leaves " ]" right there and gives an empty string.
    for (std::size_t at = 0; (at = transcript.find("\n\n[ ", at)) != std::string::npos;) {
        at += 4;
        const std::size_t end = transcript.find(" ]", at);
        lines.push_back(transcript.substr(at, end - at));
    }
    return lines;
}

class TextDrill : public ::testing::Test {
protected:
    void use_text(const std::string& bytes) {
        folder.write("TAPRIX.TXT", bytes);
        ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
        index_practice_text("TAPRIX.TXT");
        // Only what the drill itself shows should count in the tests.
        fake.clear_transcript();
    }
    testing::TempFolder folder;
    testing::FakePlatform fake;
};

}  // namespace

TEST_F(TextDrill, MenuShowsRepeatCountAndLines) {
    use_text("AA\r\nBB\r\nCC");
    settings.text_repeat = 2;
    fake.type("\r");
    EXPECT_EQ(text_drill_menu(), 0);
    EXPECT_EQ(fake.screen_at(8, 25), "<< テキストファイル練習 >>");
    EXPECT_EQ(fake.screen_at(10, 25), "1 .... シーケンシャル練習");
    EXPECT_EQ(fake.screen_at(11, 25), "2 .... ランダム練習");
    EXPECT_EQ(fake.screen_at(12, 25), "3 .... 繰り返し回数指定(Now:2)");
    EXPECT_EQ(fake.screen_at(13, 25), "現在のデータ数 3 個");
    EXPECT_EQ(fake.screen_at(15, 25), "番号を選んでください(Returnで戻る)");
}

TEST_F(TextDrill, RepeatCountDialogue) {
    use_text("AA\r\nBB\r\n");
    const struct {
        std::string typed;
        int16_t repeat;
    } cases[] = {
        {"5", 5},
        {"0", 5},
        {"-3", 5},
        {"abc", 5},
        {" 12", 12},
        // Only the first 29 characters are kept: the 7 in column 30 is cut off.
        {std::string(28, ' ') + "47", 4},
    };
    // The cases depend on their order: the refused inputs expect the 5 set by the first one. In
    // each, 3 opens the dialogue, the first Return ends the input and the second leaves the menu.
    for (const auto& c : cases) {
        fake.type("3" + c.typed + "\r\r");
        text_drill_menu();
        EXPECT_EQ(settings.text_repeat, c.repeat) << "[" << c.typed << "]";
        EXPECT_NE(fake.transcript().find("\x1b[17;25H新繰り返し回数は？"), std::string::npos);
        EXPECT_EQ(fake.screen_at(12, 25), "3 .... 繰り返し回数指定(Now:" + std::to_string(c.repeat) + ")");
    }
}

TEST_F(TextDrill, SequentialDrillCyclesThroughTheLines) {
    use_text("AA\r\nBB\r\nCC\r\n");
    // The time of the q decides how many lines appear: at 13.5 s the fourth is showing, which is
    // AA again after CC.
    fake.type_at_seconds(13.5, "q");
    EXPECT_EQ(sequential_text_drill(), 0);
    EXPECT_EQ(sent_lines(fake.transcript()), (std::vector<std::string>{"AA", "BB", "CC", "AA"}));
    EXPECT_EQ(fake.screen_row(1), "<< テキストシーケンシャル練習 >>");
    EXPECT_NE(fake.transcript().find("\nHit Any Key (Q:quit R:retry Space:pause)"), std::string::npos);
}

TEST_F(TextDrill, RandomDrillOnTwoLinesAlternates) {
    use_text("AA\r\nBB\r\n");
    // Nine keys move on and the q quits at the tenth line.
    fake.type("xxxxxxxxxq");
    EXPECT_EQ(random_text_drill(), 0);
    const auto lines = sent_lines(fake.transcript());
    ASSERT_EQ(lines.size(), 10u);
    // With only two lines, never showing the same one twice running means strict alternation.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << i;
    // Searching backwards from position 0 can match only at the very start, so the transcript must
    // begin with this text.
    EXPECT_EQ(fake.transcript().rfind("\x1b[2J\x1b[H<< テキストランダム練習 >>\n", 0), 0u);
}

TEST_F(TextDrill, EachSendingCountsTowardsTheRepeatCount) {
    use_text("AA\r\nBB\r\nCC\r\n");
    settings.text_repeat = 3;
    // AA: R after the first still gives three in all. BB: R after the third
    // gives a fourth. Space then R repeats too; Space then Q quits.
    fake.type("rxx" "xxrx" " r q");
    EXPECT_EQ(sequential_text_drill(), 0);
    EXPECT_EQ(sent_lines(fake.transcript()),
              (std::vector<std::string>{"AA", "AA", "AA", "BB", "BB", "BB", "BB", "CC", "CC"}));
    EXPECT_NE(fake.transcript().find("\n<< Pause >>"), std::string::npos);
}

TEST_F(TextDrill, CountOfTheSpeedReportIsTheNonBlankCharacters) {
    use_text("AB CD EF\r\n\r\n");
    fake.set_unit_time(100000000);  // 100 ms a unit: the line lasts whole seconds
    fake.type("xq");
    sequential_text_drill();
    const std::string& out = fake.transcript();
    const std::size_t at = out.find("Speed = ");
    ASSERT_NE(at, std::string::npos);
    double speed = 0, seconds = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Speed = %lf  Time = %lf", &speed, &seconds), 2);
    // "AB CD EF" has 6 characters without its blanks, and the speed is per minute: 6 in 3 seconds
    // would be 120.
    EXPECT_NEAR(speed, 6 / seconds * 60, 0.01);
    EXPECT_EQ(sent_lines(out), (std::vector<std::string>{"AB CD EF", ""}));  // the empty line sends nothing
}

TEST_F(TextDrill, VanishedTextIsReportedUntilAKey) {
    use_text("AA\r\nBB\r\n");
    // The name changes after indexing, so the drill starts with known lines but finds no file of
    // that name.
    settings.text_file_name = "GONE.TXT";
    fake.type("x");
    EXPECT_EQ(random_text_drill(), 0);
    EXPECT_EQ(fake.screen_row(2), "ファイルが見つかりません");
    EXPECT_EQ(fake.screen_row(3), "何かキーを押してください");
}

TEST_F(TextDrill, MenuRunsADrillAndQuitReopensAfresh) {
    use_text("AA\r\nBB\r\nCC\r\n");
    // The first 1 starts a drill, x moves from AA to BB and q returns to the menu. The second 1
    // starts again at AA, not at CC; q and Return then leave both.
    fake.type("1xq1q\r");
    text_drill_menu();
    EXPECT_EQ(sent_lines(fake.transcript()), (std::vector<std::string>{"AA", "BB", "AA"}));
}

}  // namespace taprix
