/*
 * Drives the drill that builds a practice text from words of a chosen length, one file per length.
 * word_length_drill asks for length, word count and the HR frame, indexes the file through
 * load_length_words into the shared text_lines, then sends and reports a text of randomly drawn
 * words. The tests type the answers beforehand in that order and judge the result mainly from the
 * transcript. Bad answers return 0, whereas a missing or oversized file ends the program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/random.h"
#include "core/records.h"
#include "drills/word/word_length.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

std::string words_of(int count, const std::string& word) {
    std::string bytes;
    for (int k = 0; k < count; ++k) bytes += word + '\0';
    return bytes;
}

// The text of the first report.
std::string first_text(const std::string& out) {
    // The marker is 4 characters long, hence the steps of 4. A transcript without a report gives
    // an empty string, and only the first report is looked at.
    const std::size_t at = out.find("\n\n[ ");
    if (at == std::string::npos) return "";
    return out.substr(at + 4, out.find(" ]", at + 4) - (at + 4));
}

}  // namespace

TEST(WordLength, FileNamesAreBuiltInLowerCase) {
    EXPECT_EQ(length_file_name(1), "taprixdt.1");
    EXPECT_EQ(length_file_name(7), "taprixdt.7");
    EXPECT_EQ(length_file_name(12), "taprixdt.12");
}

// A count is accepted while count * (length + 1) stays within 500, the 1 being the blank after
// each word: 14 letters allow 33 * 15 = 495 but not 34 * 15 = 510. Zero and negative counts are
// refused.
TEST(WordLength, LengthAndCountLimits) {
    testing::TempFolder folder;
    folder.write("taprixdt.1", words_of(40, "E"));
    folder.write("taprixdt.4", words_of(40, "WORD"));
    folder.write("TAPRIXDT.14", words_of(40, "ABCDEFGHIJKLMN"));  // found without regard to case
    const struct {
        const char* length;
        const char* count;      // nullptr: not asked
        bool accepted;
    } cases[] = {
        {"1", "250", true},   {"1", "251", false}, {"14", "33", true},  {"14", "34", false},
        {"4", "100", true},   {"1", "16384", false}, {"1", "0", false}, {"4", "-2", false},
        {"0", nullptr, false}, {"15", nullptr, false}, {"", nullptr, false}, {"-1", nullptr, false},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        fake.type(std::string(c.length) + "\r");
        if (c.count) fake.type(std::string(c.count) + "\r");
        // The n declines the HR frame and the q quits after the text.
        if (c.accepted) fake.type("nq");
        EXPECT_EQ(word_length_drill(), 0);
        const std::string& out = fake.transcript();
        const std::string what = std::string(c.length) + " x " + (c.count ? c.count : "-");
        EXPECT_EQ(out.find("出題単語数は？") != std::string::npos, c.count != nullptr) << what;
        EXPECT_EQ(out.find("HR HR BT ...AR を入れますか(y/n)?") != std::string::npos, c.accepted) << what;
        EXPECT_EQ(out.find("\n\n[ ") != std::string::npos, c.accepted) << what;
    }
}

TEST(WordLength, ScreenAndTheLongestTexts) {
    testing::TempFolder folder;
    folder.write("taprixdt.4", words_of(40, "WORD"));
    testing::FakePlatform fake;
    fake.set_unit_time(10000000);  // 10 ms a unit: whole seconds pass
    fake.type("4\r100\rn");
    fake.type("q");
    word_length_drill();
    std::string text = first_text(fake.transcript());
    // 100 words of 4 letters and 99 blanks between them.
    EXPECT_EQ(text.size(), 499u);
    double speed = 0, seconds = 0;
    const std::string& out = fake.transcript();
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("Speed = "), "Speed = %lf  Time = %lf", &speed, &seconds), 2);
    // Speed is in characters per minute and leaves out the blanks, so 400 characters count and not
    // 499.
    EXPECT_NEAR(speed, 400 / seconds * 60, 0.01);
    EXPECT_EQ(out.find("/40)"), std::string::npos);  // no word count line in this drill

    // Without this, first_text would find the report of the first run again.
    fake.clear_transcript();
    fake.type("4\r100\ryq");
    word_length_drill();
    // ESC [ row ; column H places the cursor and ESC [2J clears the screen; the typed answers are
    // part of the transcript.
    EXPECT_NE(fake.transcript().find("\x1b[8;25H<< 語長別 疑似単語練習 >>\x1b[10;25H語長はいくつ？(1～14)4\n"
                                     "\x1b[11;25H出題単語数は？100\n\x1b[12;25HHR HR BT ...AR を入れますか(y/n)?y\n"
                                     "Wait a second, please\n\x1b[2J"),
              std::string::npos);
    text = first_text(fake.transcript());
    // The frame adds "HR HR = " in front and " +" behind: 8 + 499 + 2 = 509. Its 6 characters
    // other than blanks make the 406 used for the speed below.
    EXPECT_EQ(text.size(), 509u);
    EXPECT_EQ(text.substr(0, 13), "HR HR = WORD ");
    EXPECT_EQ(text.substr(text.size() - 7), " WORD +");
    const std::string& framed = fake.transcript();
    ASSERT_EQ(std::sscanf(framed.c_str() + framed.find("Speed = "), "Speed = %lf  Time = %lf", &speed, &seconds), 2);
    EXPECT_NEAR(speed, 406 / seconds * 60, 0.01);
}

TEST(WordLength, RetryRepeatsTheTextAndOtherKeysDrawAfresh) {
    testing::TempFolder folder;
    std::string bytes;
    for (char c = 'A'; c <= 'Z'; ++c) bytes += std::string(3, c) + '\0';
    folder.write("taprixdt.3", bytes + "XY" + '\0');  // a word of another length is sent as it is
    testing::FakePlatform fake;
    // After the n, r repeats the text, the blank pauses, x goes on to a new text and q quits.
    fake.type("3\r5\rnr xq");
    word_length_drill();
    const std::string& out = fake.transcript();
    std::vector<std::string> texts;
    for (std::size_t at = 0; (at = out.find("\n\n[ ", at)) != std::string::npos; at += 4)
        texts.push_back(out.substr(at + 4, out.find(" ]", at + 4) - (at + 4)));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_NE(texts[1], texts[2]);
    // Ten draws in all, one for each word of the two texts.
    set_random_state(0);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        // Draws are plain remainders over the 27 words with no used flags, so a word may occur
        // twice in one text. Index 26 is the short word XY, stored last.
        const int k = rand() % 27;
        expected += (k == 26 ? std::string("XY") : std::string(3, static_cast<char>('A' + k))) + (i < 4 ? " " : "");
    }
    EXPECT_EQ(texts[0], expected);
}

TEST(WordLength, EmptyWordFileIsReportedAndNothingIsDrawn) {
    testing::TempFolder folder;
    // Without a NUL there is no word at all, and a remainder over zero words could not be taken.
    // The drill reports this, waits for a key and returns.
    folder.write("taprixdt.5", "NOEND");
    testing::FakePlatform fake;
    fake.type("5\r3\rnx");
    EXPECT_EQ(word_length_drill(), 0);
    EXPECT_NE(fake.transcript().find("Wait a second, please\nデータファイル[ taprixdt.5 ]に単語がありません\n"
                                     "何かキーを押してください\n"),
              std::string::npos);
}

TEST(WordLength, IndexLimits) {
    const struct {
        int words;
        bool accepted;
    } cases[] = {{2999, true}, {3000, false}, {1, true}};
    for (const auto& c : cases) {
        testing::TempFolder folder;
        folder.write("taprixdt.2", words_of(c.words, "AB"));
        testing::FakePlatform fake;
        if (c.accepted) {
            load_length_words("taprixdt.2");
            EXPECT_EQ(text_lines.line_count, c.words);
            // Each record is two letters and a NUL, so the last of 2999 words starts at 2998 * 3 =
            // 8994.
            EXPECT_EQ(text_lines.line_offsets[static_cast<std::size_t>(c.words - 1)], (c.words - 1) * 3);
            EXPECT_EQ(fake.transcript(), "Wait a second, please\n");
        } else {
            EXPECT_THROW(load_length_words("taprixdt.2"), testing::ProgramEnded);
            EXPECT_EQ(fake.transcript(), "Wait a second, please\nデータが多すぎます。\n");
        }
    }
}

TEST(WordLength, MissingFileEndsTheProgramAndSavesNothing) {
    testing::TempFolder folder;
    const std::string settings_file = "2922\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";
    folder.write("TAPRIX.PAR", settings_file);
    folder.write("TAPRIX.DT", words_of(40, "WORD"));
    folder.write("taprixdt.6", words_of(40, "SIXSIX"));
    testing::FakePlatform fake;
    fake.type("2" "5\rn" "xq");  // a pseudo-English text flags words first
    // The missing file is noticed only after all three questions are answered.
    fake.type("7" "7\r3\rn");
    fake.run_program();
    EXPECT_EQ(fake.screen_row(13), "データファイル[ taprixdt.7 ]が見つかりません");
    // The message must be the very last output, with nothing printed while the program ends.
    const std::string& out = fake.transcript();
    EXPECT_EQ(out.substr(out.size() - std::string("データファイル[ taprixdt.7 ]が見つかりません").size()),
              "データファイル[ taprixdt.7 ]が見つかりません");
    // No file may be added and the settings must stay byte for byte the same, although words were
    // flagged before the failure.
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.DT", "TAPRIX.PAR", "taprixdt.6"}));
    EXPECT_EQ(folder.read("TAPRIX.PAR"), settings_file);
}

}  // namespace taprix
