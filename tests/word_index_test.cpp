/*
 * Checks how a file of NUL-ended words is indexed, read back and drawn from. load_word_index fills
 * the shared word_index with byte offsets, read_word fetches one word from an open file by such an
 * offset, and pick_unused_word draws an index below word_count while keeping word_flags up to
 * date. The drawing tests set these shared tables by hand and need no file.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/random.h"
#include "core/records.h"
#include "drills/word/word_index.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// count NUL-ended words "W0", "W1", ...
std::string word_file(int count) {
    std::string bytes;
    for (int k = 0; k < count; ++k) bytes += "W" + std::to_string(k) + '\0';
    return bytes;
}

constexpr const char* FewerMessage = "単語データは３０個以上定義してください\n";
constexpr const char* TooManyMessage = "単語数が多すぎます。\n";
constexpr const char* WaitMessage = "しばらくお待ちください\n";

}  // namespace

// Accepted counts run from 30 to 2999. A word counts only once its NUL is read: an unended last
// word leaves 29 of 30, while a lone NUL counts as an empty word. A refusal ends the program,
// which the fake platform turns into testing::ProgramEnded.
TEST(LoadWordIndex, LimitsAndRecordForms) {
    const struct {
        const char* what;
        std::string bytes;
        int words;            // 0: refused
        const char* message;  // what follows the wait message when refused
    } cases[] = {
        {"empty file", "", 0, FewerMessage},
        {"29 words", word_file(29), 0, FewerMessage},
        {"30 words", word_file(30), 30, nullptr},
        {"2999 words", word_file(2999), 2999, nullptr},
        {"3000 words", word_file(3000), 0, TooManyMessage},
        {"3000 words and more", word_file(3100), 0, TooManyMessage},
        {"last of 30 without NUL", word_file(30).substr(0, word_file(30).size() - 1), 0, FewerMessage},
        {"bytes after the last NUL", word_file(30) + "\r\n", 30, nullptr},
        {"two NULs in a row", std::string("\0", 1) + word_file(29), 30, nullptr},
    };
    for (const auto& c : cases) {
        testing::TempFolder folder;
        folder.write("TAPRIX.DT", c.bytes);
        testing::FakePlatform fake;
        if (c.words > 0) {
            load_word_index();
            EXPECT_EQ(word_index.word_count, c.words) << c.what;
            EXPECT_EQ(fake.transcript(), WaitMessage) << c.what;
        } else {
            EXPECT_THROW(load_word_index(), testing::ProgramEnded) << c.what;
            EXPECT_EQ(fake.transcript(), std::string(WaitMessage) + c.message) << c.what;
        }
    }
}

TEST(LoadWordIndex, OffsetsPointAtEachWordAndCrLfStaysInAWord) {
    testing::TempFolder folder;
    // The first word takes 5 bytes and its NUL one, so the empty word starts at 6, XYZ at 7 and W0
    // at 7 + 3 + 1 = 11. Three words and 27 more make 30.
    std::string bytes = std::string("AB\r\nC", 5) + '\0' + '\0' + "XYZ" + '\0' + word_file(27) + "tail";
    folder.write("taprix.dt", bytes);
    testing::FakePlatform fake;
    load_word_index();
    ASSERT_EQ(word_index.word_count, 30);
    EXPECT_EQ(word_index.word_offsets[0], 0);
    EXPECT_EQ(word_index.word_offsets[1], 6);
    EXPECT_EQ(word_index.word_offsets[2], 7);
    EXPECT_EQ(word_index.word_offsets[3], 11);
    // The table holds one offset more than there are words; the 4 bytes of "tail" lie beyond it.
    EXPECT_EQ(word_index.word_offsets[30], static_cast<int32_t>(bytes.size() - 4));  // just past the last NUL

    InputFile file;
    // Binary mode, because offsets count bytes and the CR LF inside the first word must come back
    // unchanged.
    ASSERT_TRUE(file.open("TAPRIX.DT", FileMode::binary));
    std::string word;
    read_word(file, word_index.word_offsets[0], word);
    EXPECT_EQ(word, "AB\r\nC");
    read_word(file, word_index.word_offsets[1], word);
    EXPECT_EQ(word, "");
    read_word(file, word_index.word_offsets[2], word);
    EXPECT_EQ(word, "XYZ");
    read_word(file, word_index.word_offsets[29], word);
    EXPECT_EQ(word, "W26");
}

TEST(LoadWordIndex, MissingFileEndsWithItsMessage) {
    testing::TempFolder folder;
    testing::FakePlatform fake;
    EXPECT_THROW(load_word_index(), testing::ProgramEnded);
    // No wait message comes first, so the file is opened before that is printed.
    EXPECT_EQ(fake.transcript(), "データファイル[taprix.dt]が見つかりません");
}

TEST(ReadWord, KeepsTheFirst49CharactersOfALongerWord) {
    testing::TempFolder folder;
    const std::string long_word(60, 'L');
    folder.write("WORDS", long_word + '\0' + "NEXT" + '\0' + "END");
    InputFile file;
    ASSERT_TRUE(file.open("WORDS", FileMode::binary));
    std::string word;
    read_word(file, 0, word);
    EXPECT_EQ(word, std::string(49, 'L'));
    // Cutting a word does not move its neighbours: 60 letters and a NUL put NEXT at 61, and 61 + 4
    // + 1 puts END at 66.
    read_word(file, 61, word);
    EXPECT_EQ(word, "NEXT");
    read_word(file, 66, word);  // no NUL: the end of the file ends it
    EXPECT_EQ(word, "END");
}

class PickUnusedWord : public ::testing::Test {
protected:
    testing::FakePlatform fake;
};

TEST_F(PickUnusedWord, ThirtyWordsClearOnTheEleventhPick) {
    word_index.word_count = 30;
    std::vector<int> picked;
    for (int pick = 1; pick <= 10; ++pick) {
        const int k = pick_unused_word();
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 30);
        for (const int earlier : picked) EXPECT_NE(k, earlier);
        picked.push_back(k);
        EXPECT_EQ(word_flags.used_count, pick);
        EXPECT_EQ(word_flags.used[static_cast<std::size_t>(k)], 1);
    }
    // The eleventh pick still avoids the ten earlier words, then clears every flag including its
    // own, so that word may come up again at once.
    const int eleventh = pick_unused_word();
    for (const int earlier : picked) EXPECT_NE(eleventh, earlier);
    EXPECT_EQ(word_flags.used_count, 0);
    for (const int16_t flag : word_flags.used) EXPECT_EQ(flag, 0);
}

TEST_F(PickUnusedWord, TwoThousandNineHundredNinetyNineWordsClearAt2980) {
    word_index.word_count = 2999;
    // Leaves 21 free words, 2978 to 2998. Clearing comes when the count reaches word_count - 19,
    // which is 2980 here and 11 for thirty words.
    for (int k = 0; k < 2978; ++k) word_flags.used[static_cast<std::size_t>(k)] = 1;
    word_flags.used_count = 2978;
    const int first = pick_unused_word();
    EXPECT_GE(first, 2978);
    EXPECT_EQ(word_flags.used_count, 2979);
    const int second = pick_unused_word();
    EXPECT_GE(second, 2978);
    EXPECT_NE(second, first);
    EXPECT_EQ(word_flags.used_count, 0);
}

TEST_F(PickUnusedWord, FlagsBeyondTheWordCountCanClearAtTheFirstPick) {
    word_index.word_count = 30;
    // These entries can never be drawn with 30 words, yet they count: 10 + 1 reaches the limit of
    // 11. The clearing covers the whole table, not just the first 30 entries.
    for (int k = 100; k < 110; ++k) word_flags.used[static_cast<std::size_t>(k)] = 1;
    word_flags.used_count = 10;
    pick_unused_word();
    EXPECT_EQ(word_flags.used_count, 0);
    EXPECT_EQ(word_flags.used[100], 0);
}

TEST_F(PickUnusedWord, EveryWordFlaggedStartsAfreshInsteadOfDrawingForever) {
    word_index.word_count = 30;
    // A 2 blocks its word just as a 1 does. If it left the word free, the pick would raise the
    // count from 16 to 17, past the limit, and leave 0 instead of 1.
    for (int k = 0; k < 30; ++k) word_flags.used[static_cast<std::size_t>(k)] = k % 2 == 0 ? 1 : 2;
    word_flags.used[2500] = 1;
    word_flags.used_count = 16;  // only the entries equal to 1 count
    set_random_state(12345);
    const int k = pick_unused_word();
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 30);
    EXPECT_EQ(word_flags.used_count, 1);
    for (int i = 0; i < WordTableSize; ++i) EXPECT_EQ(word_flags.used[static_cast<std::size_t>(i)], i == k ? 1 : 0);
}

}  // namespace taprix
