// taprix-score: copies with every kind of error, marked against what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/score/score_command.h"
#include "companions/score/scoring.h"
#include "support/temp_folder.h"

namespace taprix {

TEST(Score, CopiesWithEveryKindOfError) {
    const struct {
        const char* sent;
        const char* copy;
        const char* marked;  // the sent line, the copy line, the marks
        int right, wrong, missing, extra, marks;
    } cases[] = {
        {"CQ DE JA1ABC", "cq de ja1abc", "sent  CQ DE JA1ABC\ncopy  CQ DE JA1ABC\n\n", 10, 0, 0, 0, 100},
        {"PARIS", "PARIZ", "sent  PARIS\ncopy  PARIZ\n          ^\n", 4, 1, 0, 0, 99},
        {"PARIS", "PRIS", "sent  PARIS\ncopy  P_RIS\n       -\n", 4, 0, 1, 0, 99},
        {"PARIS", "PARRIS", "sent  PA_RIS\ncopy  PARRIS\n        +\n", 5, 0, 0, 1, 99},
        // A wrong and a missing character in one text.
        {"CQ CQ DE JA1ZZZ K", "CQ CW DE JA1ZZ K", "sent  CQ CQ DE JA1ZZZ K\ncopy  CQ CW DE JA1_ZZ K\n          ^       -\n",
         11, 1, 1, 0, 98},
        // Blanks keep the words in line and are never counted.
        {"CQ DE", "CQDE", "sent  CQ DE\ncopy  CQ_DE\n\n", 4, 0, 0, 0, 100},
        {"CQ  DE ", "\tCQ\r\nDE\n", "sent  CQ DE\ncopy  CQ DE\n\n", 4, 0, 0, 0, 100},
        {"TNX 73", "TNX FB 73", "sent  TNX___ 73\ncopy  TNX FB 73\n          ++\n", 5, 0, 0, 2, 98},
        {"EISH 5", "ISH  55 E", "sent  EISH _5__\ncopy  _ISH 55 E\n      -    +  +\n", 4, 0, 1, 2, 97},
        {"AB", "", "sent  AB\ncopy  __\n      --\n", 0, 0, 2, 0, 98},
        // Full-width forms, as a Japanese input method types them.
        {"CQ DE", "ｃｑ　ＤＥ", "sent  CQ DE\ncopy  CQ DE\n\n", 4, 0, 0, 0, 100},
        // A character that is no ASCII keeps its own width in the columns.
        {"ABC", "AあC", "sent  AB C\ncopy  AあC\n       ^\n", 2, 1, 0, 0, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + " / " + c.copy);
        Score score;
        ASSERT_TRUE(score_copy(c.sent, c.copy, MarkingRule{}, score));
        EXPECT_EQ(marked_texts(score, "sent", "copy", 72), c.marked);
        EXPECT_EQ(score.right, c.right);
        EXPECT_EQ(score.wrong, c.wrong);
        EXPECT_EQ(score.missing, c.missing);
        EXPECT_EQ(score.extra, c.extra);
        EXPECT_EQ(score.sent, c.right + c.wrong + c.missing);
        EXPECT_EQ(score.marks, c.marks);
    }
}

TEST(Score, MarkingRules) {
    Score score;
    // One of each: A missing, S taken for Z, an E more.
    ASSERT_TRUE(score_copy("PARIS MORSE", "PRIS MORZEE", MarkingRule{}, score));
    EXPECT_EQ(score.wrong + score.missing + score.extra, 3);
    EXPECT_EQ(score.marks, 97);
    MarkingRule rule;
    ASSERT_TRUE(parse_marking_rule("2,1,0,50", rule));
    ASSERT_TRUE(score_copy("PARIS MORSE", "PRIS MORZEE", rule, score));
    EXPECT_EQ(score.marks, 47);  // 50 less 2 for the wrong, 1 for the missing, none for the extra
    // The fewest errors, whatever the blanks: JA1ZZZ K copied as JA1ZZ KK is
    // one Z heard as K, its word space out of place.
    ASSERT_TRUE(score_copy("CQ CQ DE JA1ZZZ K", "CQ CW DE JA1ZZ KK", MarkingRule{}, score));
    EXPECT_EQ(marked_texts(score, "sent", "copy", 72),
              "sent  CQ CQ DE JA1ZZ_Z K\ncopy  CQ CW DE JA1ZZ K_K\n          ^          ^\n");
    EXPECT_EQ(score.marks, 98);
    ASSERT_TRUE(score_copy(std::string(150, 'E'), "", MarkingRule{}, score));
    EXPECT_EQ(score.marks, 0);  // never below 0
    EXPECT_NEAR(score.percent_right(), 0.0, 1e-9);
    ASSERT_TRUE(parse_marking_rule("3,2,1", rule));
    EXPECT_EQ(rule.full, 100);
    for (const char* refused : {"1,1", "1,1,1,1,1", "1,,1", "a,1,1", "-1,1,1", "1,1,1,"})
        EXPECT_FALSE(parse_marking_rule(refused, rule)) << refused;
}

TEST(Score, LongTextsWrapInBlocksOfThreeLines) {
    Score score;
    const std::string sent = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789";
    ASSERT_TRUE(score_copy(sent, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456780", MarkingRule{}, score));
    EXPECT_EQ(marked_texts(score, "sent", "copy", 30),
              "sent  THE QUICK BROWN FOX JUMP\n"
              "copy  THE QUICK BROWN FOX JUMP\n"
              "\n"
              "sent  S OVER THE LAZY DOG 0123\n"
              "copy  S OVER THE LAZY DOG 0123\n"
              "\n"
              "sent  456789\n"
              "copy  456780\n"
              "           ^\n");
    EXPECT_FALSE(score_copy(std::string(5000, 'A'), std::string(5000, 'A'), MarkingRule{}, score));
}

// Which item a copy is marked against, and its framing.
TEST(Score, TheItemAndItsText) {
    std::vector<RecordItem> items(4);
    const char* drills[] = {"block", "text", "char-check", "keyboard"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].drill = drills[i];
        items[i].text = std::string("TEXT ") + drills[i];
        ASSERT_TRUE(parse_record_time("2026-05-01T07:0" + std::to_string(i) + ":00.000+09:00", items[i].time));
    }
    ASSERT_NE(item_to_score(items, ""), nullptr);
    EXPECT_EQ(item_to_score(items, "")->drill, "text");  // the last that sounded a text to copy
    EXPECT_EQ(item_to_score(items, "2026-05-01T07:00")->drill, "block");
    EXPECT_EQ(item_to_score(items, "2026-05-01 07:00")->drill, "block");
    EXPECT_EQ(item_to_score(items, "2026-05-01T07:02"), nullptr);
    EXPECT_EQ(scored_item_line(items[0]), "Marked against the item of the block drill at 2026-05-01 07:00:00");

    RecordItem framed;
    framed.framing = "y";
    framed.text = "HR HR = ABCDE +";
    bool left_out = false;
    EXPECT_EQ(sent_text_of(framed, "abcde", left_out), "ABCDE");
    EXPECT_TRUE(left_out);
    EXPECT_EQ(sent_text_of(framed, " hr hr = abcde +", left_out), "HR HR = ABCDE +");
    EXPECT_FALSE(left_out);
}

TEST(Score, TheReportAndTheArguments) {
    Score score;
    ASSERT_TRUE(score_copy("PARIS", "PARIZ", MarkingRule{}, score));
    EXPECT_EQ(score_report(score, MarkingRule{}, "Marked against the text of A.TXT", false),
              "Marked against the text of A.TXT\n"
              "\n"
              "sent  PARIS\n"
              "copy  PARIZ\n"
              "          ^\n"
              "^ wrong, - missing, + extra\n"
              "\n"
              "characters sent 5: right 4, wrong 1, missing 0, extra 0\n"
              "percent right: 80.0%\n"
              "exam marks: 99 of 100 (1 off for each wrong, 1 for each missing, 1 for each extra character)\n");
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"--rule", "1,2"}, {"--item"}, {"--item", "2026", "--text", "A.TXT"}, {"-x"}, {"a", "b"}})
        EXPECT_EXIT(parse_score_arguments(refused), ::testing::ExitedWithCode(2), "taprix-score: ") << refused[0];
    const ScoreOptions options = parse_score_arguments({"--rule=2,1,0", "--copy", "copy.txt", "practice"});
    EXPECT_EQ(options.rule.wrong, 2);
    EXPECT_EQ(options.rule.extra, 0);
    EXPECT_EQ(options.copy, "copy.txt");
    EXPECT_EQ(options.folder, "practice");
}

}  // namespace taprix
