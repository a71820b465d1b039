#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/character/char_check.h"
#include "drills/character/random_groups.h"
#include "platform/platform.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// The characters the check asks one after another: the fake seeds with 0.
std::string asked_from_seed(int16_t kind, int how_many) {
    std::string asked;
    set_random_state(0);
    for (int i = 0; i < how_many; ++i) {
        std::string one;
        make_random_groups(1, 1, kind, one);
        asked += one;
    }
    set_random_state(0);
    return asked;
}

int draws_taken_since_seed_zero() {
    const int next = rand();
    set_random_state(0);
    for (int n = 0; n < 1000; ++n)
        if (rand() == next) return n;
    return -1;
}

// The judgement lines (and only they) from the transcript, in order.
std::vector<std::string> judgements(const std::string& transcript) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < transcript.size()) {
        const std::size_t end = transcript.find('\n', start);
        const std::string line = transcript.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with("●") || line.starts_with("×")) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string right(char c, int seconds) { return "●  [ " + std::string(1, c) + " ]  Time = " + std::to_string(seconds); }
std::string missed(char c) { return "×  [ " + std::string(1, c) + " ]"; }
const std::string try_again = "× 再度挑戦！";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class CharCheck : public ::testing::Test {
protected:
    testing::FakePlatform fake;  // 1 ms a unit: a character sounds within 30 ms
};
}  // namespace

// Answers come at x.5 seconds, each sound lasting well under half a second, so
// the answer time is the whole seconds between answers.
TEST_F(CharCheck, JudgesAnswersAndRecordsMisses) {
    const std::string asked = asked_from_seed(kind_letters, 4);
    fake.type("n");
    fake.type_at_seconds(2.5, std::string(1, lower(asked[0])));  // lower case is right
    fake.type_at_seconds(3.5, "1");                               // a digit never is a letter
    // No answer to the third: the wait ends at 8.0, the fourth sounds then.
    fake.type_at_seconds(8.5, " ");  // Space in the wait ends the check
    char_check_run(1);
    EXPECT_EQ(judgements(fake.transcript()),
              (std::vector<std::string>{right(asked[0], 2), missed(asked[1]), missed(asked[2])}));
    EXPECT_EQ(draws_taken_since_seed_zero(), 4);
    ASSERT_EQ(weak_chars.count, asked[1] == asked[2] ? 1 : 2);
    EXPECT_EQ(weak_chars.chars[0], asked[1]);
    EXPECT_TRUE(fake.transcript().ends_with(missed(asked[2]) + "\n"));  // nothing after the Space
    EXPECT_EQ(fake.screen_at(8, 20), "間違えたらその場で再度出題しますか？(Y/N)n");
    EXPECT_EQ(fake.screen_at(9, 20), "間違えは苦手文字として登録されます");
    EXPECT_EQ(fake.screen_row(11), " Space Key で中止します");
}

// Stopped (Ctrl-Z) for 20 s while the check waits for an answer: no miss is
// judged or recorded; the wait starts again from the continue.
TEST_F(CharCheck, AStopDuringTheWaitIsNoMiss) {
    const std::string asked = asked_from_seed(kind_letters, 1);
    fake.type("n");
    fake.stop_at_seconds(1.2, 20.0);
    fake.type_at_seconds(23.5, std::string(1, asked[0]));  // 2 s after the continue
    fake.type_at_seconds(24.5, " ");
    char_check_run(1);
    EXPECT_EQ(judgements(fake.transcript()), std::vector<std::string>{right(asked[0], 2)});
    EXPECT_EQ(weak_chars.count, 0);
}

TEST_F(CharCheck, AnAnswerInTheSameSecondTakesZero) {
    const std::string asked = asked_from_seed(kind_digits, 1);
    fake.type("n");
    fake.type_at_seconds(0.5, asked);
    fake.type_at_seconds(1.5, " ");
    char_check_run(2);
    EXPECT_EQ(judgements(fake.transcript()), std::vector<std::string>{right(asked[0], 0)});
}

TEST_F(CharCheck, RetryAsksTheSameCharacterAgainAndRecordsNothing) {
    const std::string asked = asked_from_seed(kind_letters_digits_symbols, 2);
    const char wrong = asked[0] == '4' ? '5' : '4';
    fake.type("y");
    fake.type_at_seconds(1.5, std::string(1, wrong));
    // No answer: the wait ends at 6.0 and the same character sounds again.
    fake.type_at_seconds(6.5, std::string(1, lower(asked[0])));
    fake.type_at_seconds(7.5, std::string(1, asked[1] == '4' ? '5' : '4'));
    fake.type_at_seconds(8.5, " ");
    char_check_run(5);
    EXPECT_EQ(judgements(fake.transcript()),
              (std::vector<std::string>{try_again, try_again, right(asked[0], 0), try_again}));
    EXPECT_EQ(draws_taken_since_seed_zero(), 2);  // a new draw only after the right answer
    EXPECT_EQ(weak_chars.count, 0);
    EXPECT_EQ(fake.screen_row(9), "");  // no note about recording
}

TEST_F(CharCheck, WeakReviewAsksTheOnlyEntryAndCountsItsMisses) {
    weak_chars.count = 1;
    weak_chars.chars[0] = 'K';
    weak_chars.miss_counts[0] = 3;
    fake.type("n");
    fake.type_at_seconds(1.5, "X");
    fake.type_at_seconds(2.5, "k");
    fake.type_at_seconds(3.5, "4");
    fake.type_at_seconds(4.5, "K");
    fake.type_at_seconds(5.5, " ");
    char_check_run(6);
    EXPECT_EQ(judgements(fake.transcript()), (std::vector<std::string>{missed('K'), right('K', 1), missed('K'), right('K', 1)}));
    EXPECT_EQ(weak_chars.count, 1);
    EXPECT_EQ(weak_chars.miss_counts[0], 5);
    EXPECT_EQ(fake.screen_row(9), "");  // weak review shows no note, yet records
}

TEST_F(CharCheck, AnAsteriskEntryIsAnsweredOnlyByTheAsterisk) {
    weak_chars.count = 1;
    weak_chars.chars[0] = '*';
    weak_chars.miss_counts[0] = 1;
    fake.type("y");
    fake.type_at_seconds(1.5, "x");
    fake.type_at_seconds(2.5, "*");
    fake.type_at_seconds(3.5, " ");
    char_check_run(6);
    EXPECT_EQ(judgements(fake.transcript()), (std::vector<std::string>{try_again, right('*', 1)}));
}

TEST_F(CharCheck, AKeyTypedDuringTheSoundIsNotTheAnswer) {
    const std::string asked = asked_from_seed(kind_letters, 1);
    const struct {
        std::string during;  // typed once the first unit has passed
        std::vector<std::string> judged;
    } cases[] = {
        {std::string(1, asked[0]), {right(asked[0], 2)}},  // the right key, too early: answered again later
        {"1", {right(asked[0], 2)}},
        {" ", {right(asked[0], 2)}},                       // Space while it sounds does not stop
        {"1" + asked.substr(0, 1), {right(asked[0], 0)}},  // a second key waits and is the answer
    };
    for (const auto& c : cases) {
        testing::FakePlatform local;
        local.type("n");
        local.type_at_units(1, c.during);
        local.type_at_seconds(2.5, asked.substr(0, 1));
        local.type_at_seconds(20.5, " ");  // later characters go unanswered until then
        char_check_run(1);
        std::vector<std::string> judged = judgements(local.transcript());
        ASSERT_FALSE(judged.empty()) << c.during;
        judged.resize(1);
        EXPECT_EQ(judged, c.judged) << c.during;
    }
}

TEST_F(CharCheck, MenuDrawsItsItemsAndDispatches) {
    fake.type("6\r");  // empty list: refused, the message held for a moment
    fake.type("3\r" "n");
    fake.type_at_seconds(MessageHoldMs / 1000.0 + 0.5, " ");
    fake.type("\r");
    char_check_menu();
    EXPECT_EQ(fake.screen_at(8, 25), "１文字チェック");
    const char* rows[] = {
        "   1  .... 英字 ( A ～ Z )     6  .... 苦手文字復習",
        "   2  .... 数字 ( 0 ～ 9 )     7  .... 苦手文字表示",
        "   3  .... 記号                8  .... 苦手文字クリア",
        "   4  .... 英字＋数字          9  .... 苦手文字手動セット",
        "   5  .... 英字＋数字＋記号",
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fake.screen_at(10 + i, 10), rows[i]);
    EXPECT_EQ(fake.screen_at(16, 25), "番号を選んでください(Returnで戻る)");
    const std::string& out = fake.transcript();
    EXPECT_NE(out.find("6\n苦手文字がありません\n"), std::string::npos);
    EXPECT_EQ(out.find("間違えたらその場で"), out.rfind("間違えたらその場で"));  // one check only: mode 3
    EXPECT_EQ(draws_taken_since_seed_zero(), 1);
}

TEST_F(CharCheck, MenuWorksTheWeakList) {
    fake.type("9\rab?\r");    // set by hand
    fake.type("7\r" "x");     // show, then its key
    fake.type("8\r");         // clear
    fake.type("0\r");         // out of range: back to the main menu
    char_check_menu();
    EXPECT_NE(fake.transcript().find("[ A ]->1 回   [ B ]->1 回   [ ? ]->1 回   \n"), std::string::npos);
    EXPECT_EQ(weak_chars.count, 0);
    EXPECT_EQ(weak_chars.chars[2], '?');
    for (const char* leave : {"\r", "10\r", "-1\r", "abc\r"}) {
        fake.type(leave);
        char_check_menu();  // returns: nothing more is scripted
    }
}

}  // namespace taprix
