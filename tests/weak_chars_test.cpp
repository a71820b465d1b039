/*
 * Exercises the list of often missed characters through its public calls: recording a miss,
 * showing, picking, clearing and setting by hand. The calls work on one global, weak_chars, which
 * the tests also read and write directly. A test fills the list, scripts the keys a call will
 * read, makes the call, then checks the list and what the fake platform displayed. Keys must be
 * scripted before the call that waits for them. A test that begins without filling the list relies
 * on finding it empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/character/weak_chars.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
struct Entry {
    char c;
    int16_t misses;
    bool operator==(const Entry&) const = default;
};

// Only the first entries.size() slots are written; later slots keep what they held. The list is
// full at 50, so pass no more than that.
void set_list(const std::vector<Entry>& entries) {
    weak_chars.count = static_cast<int16_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        weak_chars.chars[i] = entries[i].c;
        weak_chars.miss_counts[i] = entries[i].misses;
    }
}

// Trusts count as it stands, so call it only while count lies within the list.
std::vector<Entry> list_entries() {
    std::vector<Entry> entries;
    for (int i = 0; i < weak_chars.count; ++i)
        entries.push_back({weak_chars.chars[static_cast<std::size_t>(i)],
                           weak_chars.miss_counts[static_cast<std::size_t>(i)]});
    return entries;
}

// Each entry ends in a blank, the last one too: A with 2 misses and B with 1 give "A2 B1 ".
std::string listed(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries) text += std::string(1, e.c) + std::to_string(e.misses) + " ";
    return text;
}

class WeakChars : public ::testing::Test {
protected:
    testing::FakePlatform fake;
};
}  // namespace

TEST_F(WeakChars, RecordingCountsMissesInFirstRecordedOrder) {
    for (const char c : {'A', 'B', 'A'}) weak_char_record(c);
    EXPECT_EQ(listed(list_entries()), "A2 B1 ");
}

TEST_F(WeakChars, AFullListCountsNothing) {
    std::vector<Entry> full;
    // The fifty characters run from '!' (33) to 'R' (82), so 'z' (122) is surely not among them.
    for (int i = 0; i < 50; ++i) full.push_back({static_cast<char>('!' + i), 3});
    set_list(full);
    weak_char_record('!');  // listed
    weak_char_record('z');  // new
    EXPECT_EQ(list_entries(), full);
}

TEST_F(WeakChars, RecordingCountsTheFirstOfTwoEqualEntries) {
    set_list({{'Q', 1}, {'Q', 1}});
    weak_char_record('Q');
    EXPECT_EQ(listed(list_entries()), "Q2 Q1 ");
}

// B and C tie at 3 misses and stay in that order. The sort rearranges weak_chars itself, not a
// copy made for display.
TEST_F(WeakChars, ShowSortsByDescendingMissesStablyAndKeepsTheOrder) {
    set_list({{'A', 1}, {'B', 3}, {'C', 3}, {'D', 2}});
    fake.type("x");
    weak_char_show();
    EXPECT_EQ(listed(list_entries()), "B3 C3 D2 A1 ");
    EXPECT_EQ(fake.screen_row(2), "-------------------<< 苦手文字 >>-------------------------");
    EXPECT_EQ(fake.screen_row(3), "");
    EXPECT_EQ(fake.screen_row(4), "[ B ]->3 回   [ C ]->3 回   [ D ]->2 回   [ A ]->1 回");
    EXPECT_EQ(fake.screen_row(5), "");
    EXPECT_EQ(fake.screen_row(6), std::string(58, '-'));
    EXPECT_EQ(fake.screen_row(8), "何かキーを押してください");
    // The transcript keeps the three blanks after the last entry, which the row compared above
    // does not show.
    EXPECT_NE(fake.transcript().find("[ A ]->1 回   \n\n" + std::string(58, '-') + "\n\n何かキーを押してください"),
              std::string::npos);
    EXPECT_THROW(weak_char_show(), testing::ScriptExhausted);  // it waits for its key
    EXPECT_EQ(listed(list_entries()), "B3 C3 D2 A1 ");
}

// Five entries take two rows, which moves the closing rule from row 6 to row 7; a line filled by
// exactly four adds no extra row.
TEST_F(WeakChars, ShowPutsFourEntriesToALine) {
    set_list({{'A', 1}, {'B', 1}, {'C', 1}, {'D', 1}, {'E', 1}});
    fake.type("x");
    weak_char_show();
    EXPECT_EQ(fake.screen_row(4), "[ A ]->1 回   [ B ]->1 回   [ C ]->1 回   [ D ]->1 回");
    EXPECT_EQ(fake.screen_row(5), "[ E ]->1 回");
    EXPECT_EQ(fake.screen_row(7), std::string(58, '-'));
}

TEST_F(WeakChars, ShowingAnEmptyListSaysSoWithoutAKeyWait) {
    set_list({{'A', 4}});
    weak_char_clear();
    EXPECT_EQ(weak_chars.count, 0);
    EXPECT_EQ(weak_chars.miss_counts[0], 0);
    EXPECT_EQ(weak_chars.chars[0], 'A');  // characters are left alone
    weak_char_show();                      // no key scripted: it must not wait
    // Ten characters of three bytes each and the newline make 31 bytes, so the message must be the
    // last thing written.
    EXPECT_EQ(fake.transcript().substr(fake.transcript().size() - 31), "苦手文字はありません\n");
}

TEST_F(WeakChars, PickDrawsOnceAndLeavesOutAloneWhenEmpty) {
    std::string out = "K";
    set_random_state(3);
    weak_char_pick(out);
    EXPECT_EQ(out, "K");
    const int next = rand();
    set_random_state(3);
    EXPECT_EQ(next, rand());  // nothing was drawn

    set_list({{'7', 2}});
    // Five picks still give a single "7": the pick replaces the string and does not append to it.
    for (int i = 0; i < 5; ++i) {
        weak_char_pick(out);
        EXPECT_EQ(out, "7");
    }
    set_list({{'A', 1}, {'B', 1}, {'C', 1}});
    // The same state is set twice, so the pick draws the same r; r = 7 would give 7 % 3 = 1, the
    // 'B'.
    set_random_state(11);
    const int r = rand();
    set_random_state(11);
    weak_char_pick(out);
    EXPECT_EQ(out, std::string(1, "ABC"[r % 3]));
}

TEST_F(WeakChars, SetByHand) {
    const struct {
        std::string typed;
        std::string expected;  // the characters, each with one miss
        const char* message;   // the refusal, or nullptr
    } cases[] = {
        {"ab?", "AB?", nullptr},
        {"*\"=", "*\"=", nullptr},
        {"a b", "OLD", "モールスに無い文字があります\n"},
        {"aあ", "OLD", "モールスに無い文字があります\n"},
        {"", "", nullptr},
        {std::string(60, 'k'), std::string(50, 'K'), nullptr},
        {std::string(50, 'k') + "  ", std::string(50, 'K'), nullptr},  // the blanks are cut off first
        {std::string(120, 'e'), std::string(50, 'E'), nullptr},
    };
    for (const auto& c : cases) {
        set_list({{'O', 5}, {'L', 5}, {'D', 5}});
        // One fake serves all cases, so a refusal left in the transcript would fail the next
        // accepted case.
        fake.clear_transcript();
        fake.type(c.typed + "\r");
        weak_char_set_by_hand();
        EXPECT_EQ(fake.screen_at(8, 25), "<< 苦手文字の手動セット >>");
        std::vector<Entry> expected;
        // Five misses mark the old list left whole by a refusal, one miss a list newly set.
        for (const char ch : c.expected) expected.push_back({ch, int16_t(c.message ? 5 : 1)});
        EXPECT_EQ(list_entries(), expected) << c.typed;
        if (c.message != nullptr) {
            EXPECT_NE(fake.transcript().find(c.message), std::string::npos) << c.typed;
        } else {
            EXPECT_EQ(fake.transcript().find("モールスに無い文字があります"), std::string::npos) << c.typed;
        }
    }
}

// One typed character rewrites slot 0 and sets count to 1; slot 1 keeps its 5, now beyond the end
// of the list.
TEST_F(WeakChars, SetByHandLeavesLaterMissCountsAlone) {
    set_list({{'O', 5}, {'L', 5}, {'D', 5}});
    fake.type("a\r");
    weak_char_set_by_hand();
    EXPECT_EQ(weak_chars.count, 1);
    EXPECT_EQ(weak_chars.miss_counts[1], 5);
    EXPECT_EQ(fake.screen_at(10, 15), "文字列を入力してくださいa");
}

TEST_F(WeakChars, ACountOutsideTheListNeverIndexesPastIt) {
    for (const int16_t count : {int16_t{51}, int16_t{32767}, int16_t{-1}, int16_t{-32768}}) {
        weak_chars.count = count;
        weak_chars.miss_counts.fill(1);
        fake.type("x");
        weak_char_show();
        std::string out;
        weak_char_pick(out);
        weak_char_record('A');
        if (count < 0) {
            // A count of -1 ends at 1, not at -1 + 1 = 0: it is taken as zero before the entry is
            // added.
            EXPECT_EQ(weak_chars.count, 1);  // read as empty: the miss is the first entry
            EXPECT_EQ(out, "");
        } else {
            // The stored count is not clamped either: 51 stays 51.
            EXPECT_EQ(weak_chars.count, count);  // read as full: nothing recorded
            EXPECT_EQ(out.size(), 1u);
        }
    }
}

}  // namespace taprix
