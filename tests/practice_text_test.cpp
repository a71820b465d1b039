/*
 * Drives the practice-text functions through files written to a temporary folder, with a fake
 * platform that supplies the keys and records the output. A text goes through the check first,
 * which answers 0 or -1 and explains a refusal on screen, and then through the indexing, which
 * fills the shared text_lines with line starts. Single lines are then read back by number from
 * those starts. Since text_lines outlives each call, the tests put a stale count in it to see
 * which calls change it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/records.h"
#include "drills/text/practice_text.h"
#include "drills/text/text_drill.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// Numbers below 10 give six bytes a line, as in "CQ 0" with CR and LF, so the first offsets are 0,
// 6 and 12.
std::string lines_of(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "CQ " + std::to_string(i) + "\r\n";
    return text;
}

// Key closes every refusal. LongMessage and BadMessage lack it because refused() puts the quoted
// line in between, while FewMessage and ManyMessage quote no line and carry it themselves.
constexpr const char* Key = "何かキーを押してください\n";
const std::string LongMessage = "500 char 以上の長い文字列があります\n";
const std::string BadMessage = "欧文モールスに無い文字があります\n";
const std::string FewMessage = std::string("テキストは２行以上作成してください\n") + Key;
const std::string ManyMessage = std::string("テキストの行数がオーバーしました\n") + Key;

std::string refused(const std::string& message, const std::string& line) {
    return message + "[" + line + "]\n" + Key;
}

}  // namespace

TEST(PracticeText, ChecksAndIndexes) {
    const std::string a500(500, 'A');
    const std::string a501(501, 'A');
    const std::string long_with_tab = std::string(300, 'A') + "\t" + std::string(300, 'B');
    const std::string a1200(1200, 'A');
    // Offsets count bytes of the file, line ends included: "CQ CQ" with CR and LF fills bytes 0 to
    // 6, so the next line starts at 7. In quoted lines a control byte appears as ^ and the
    // character 64 above it, so a tab (9) becomes ^I (73), and byte 0x9b becomes a question mark.
    const struct {
        const char* what;
        std::string bytes;
        std::string output;               // empty: accepted
        std::vector<int32_t> offsets;     // of an accepted text (first ones only when many)
        int lines;
    } cases[] = {
        {"two lines", "CQ CQ\r\nDE JA1\r\n", "", {0, 7}, 2},
        {"last line without LF", "CQ CQ\r\nDE JA1", "", {0, 7}, 2},
        {"LF alone ends a line", "CQ\nDE\n", "", {0, 3}, 2},
        {"trailing Ctrl-Z", "CQ CQ\r\nDE JA1\r\n\x1a", "", {0, 7}, 2},
        {"nothing read after Ctrl-Z", "CQ CQ\r\nDE JA1\r\n\x1a\tbad\r\nmore\r\n", "", {0, 7}, 2},
        {"CRs alone after the last LF", "CQ\r\nDE\r\n\r\r", "", {0, 4}, 2},
        {"empty line inside", "CQ\r\n\r\nDE\r\n", "", {0, 4, 6}, 3},
        {"two empty lines", "\r\n\r\n", "", {0, 2}, 2},
        {"every sign, lower case, outer blanks", " abc*\"=+.,:?'-()/ \r\nXYZ 0123456789\r\n", "", {0, 20}, 2},
        {"500 characters", a500 + "\r\nB\r\n", "", {0, 502}, 2},
        {"501 characters", "B\r\n" + a501 + "\r\nC\r\n", refused(LongMessage, a501), {}, 0},
        // The refused line is quoted with its control bytes shown, the terminal's own untouched.
        {"a tab", "AB\tC\r\nD\r\n", refused(BadMessage, "AB^IC"), {}, 0},
        {"first bad line is reported", "AB\r\nC~\r\nD#\r\n", refused(BadMessage, "C~"), {}, 0},
        {"a NUL is no Morse character", std::string("AB\0C\r\nD\r\n", 8), refused(BadMessage, "AB^@C"), {}, 0},
        {"escape sequences and binary bytes", "A\x1b" "c\x1b(0\x9b" "2J\x0e\r\nD\r\n",
         refused(BadMessage, "A^[c^[(0?2J^N"), {}, 0},
        {"too long and a bad character", long_with_tab + "\r\nX\r\n",
         refused(LongMessage, std::string(300, 'A') + "^I" + std::string(300, 'B')), {}, 0},
        {"a long line shows its first 998", a1200 + "\r\nX\r\n", refused(LongMessage, std::string(998, 'A')), {}, 0},
        {"2999 lines", lines_of(2999), "", {0, 6, 12}, 2999},
        {"3000 lines", lines_of(3000), ManyMessage, {}, 0},
        {"a bad line beyond 3000 lines", lines_of(3000) + "~\r\n", refused(BadMessage, "~"), {}, 0},
        {"one line", "CQ CQ\r\n", FewMessage, {}, 0},
        {"empty file", "", FewMessage, {}, 0},
    };
    for (const auto& c : cases) {
        testing::TempFolder folder;
        // Written in upper case but asked for in lower case below, so the lookup must not depend
        // on case.
        folder.write("TAPRIX.TXT", c.bytes);
        testing::FakePlatform fake;
        text_lines.line_count = 77;  // a refusal leaves the index as it was
        // A refusal ends by asking for a key, so one has to be waiting.
        if (!c.output.empty()) fake.type("x");
        const int16_t result = check_practice_text("taprix.txt");
        EXPECT_EQ(fake.transcript(), c.output) << c.what;
        if (!c.output.empty()) {
            EXPECT_EQ(result, -1) << c.what;
            EXPECT_EQ(text_lines.line_count, 77) << c.what;
            continue;
        }
        EXPECT_EQ(result, 0) << c.what;
        // Only an accepted text is indexed; the check alone fills in no lines.
        EXPECT_EQ(index_practice_text("taprix.txt"), 0) << c.what;
        EXPECT_EQ(text_lines.line_count, c.lines) << c.what;
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(text_lines.line_offsets[i], c.offsets[i]) << c.what << " line " << i;
    }
}

TEST(PracticeText, MissingOrUnnamedFileIsNotFound) {
    testing::TempFolder folder;
    testing::FakePlatform fake;
    // One key for each of the two refusals.
    fake.type("xy");
    EXPECT_EQ(check_practice_text(""), -1);
    EXPECT_EQ(check_practice_text("MY.TXT"), -1);
    EXPECT_EQ(fake.transcript(), std::string("テキストファイル [] が見つかりません\n") + Key +
                                     "テキストファイル [MY.TXT] が見つかりません\n" + Key);
}

TEST(PracticeText, AFileGoneBeforeTheIndexLeavesNoLinesAndTheMenuShut) {
    testing::TempFolder folder;
    folder.write("TAPRIX.TXT", "CQ\r\nDE\r\n");
    testing::FakePlatform fake;
    ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
    std::filesystem::remove("TAPRIX.TXT");
    // A stale count, which the failed indexing must bring down to 0. Otherwise the menu would
    // offer lines of a file that is gone.
    text_lines.line_count = 5;
    fake.type("x");
    EXPECT_EQ(index_practice_text("TAPRIX.TXT"), -1);
    EXPECT_EQ(fake.transcript(), std::string("テキストファイル [TAPRIX.TXT] が見つかりません\n") + Key);
    EXPECT_EQ(text_lines.line_count, 0);
    fake.clear_transcript();
    EXPECT_EQ(text_drill_menu(), 0);  // reads no key: the script is empty
    EXPECT_EQ(fake.transcript(), "");
}

TEST(PracticeText, ReadsLinesByNumber) {
    testing::TempFolder folder;
    // Covers a plain line, an empty one, one with a CR inside, one that is too long and one cut
    // short by Ctrl-Z. The stray CR is dropped, giving DEJA1, and the ZZ after Ctrl-Z is not read.
    const std::string text = "CQ CQ\r\n\r\nDE\rJA1\r\n" + std::string(600, 'A') + "\r\nLAST\x1aZZ";
    folder.write("T.TXT", text);
    testing::FakePlatform fake;
    text_lines.line_count = 5;
    // The starts are set by hand because the check would refuse the 600-character line. That line
    // starts at 17 and takes 602 bytes, which puts LAST at 619.
    text_lines.line_offsets = {0, 7, 9, 17, 619};  // the last line grew after the check
    InputFile file;
    ASSERT_TRUE(file.open("T.TXT", FileMode::text));
    std::string line;
    const char* expected[] = {"CQ CQ", "", "DEJA1", nullptr, "LAST"};
    for (int i = 0; i < 5; ++i) {
        read_text_line(file, i, line);
        if (expected[i]) {
            EXPECT_EQ(line, expected[i]) << i;
        }
    }
    read_text_line(file, 3, line);
    EXPECT_EQ(line, std::string(500, 'A'));  // nothing past the 501-byte buffer
}

// Blanks count nowhere, whether between words or at the ends.
TEST(PracticeText, CountsNonBlankCharacters) {
    EXPECT_EQ(count_non_blank("AB CD EF"), 6);
    EXPECT_EQ(count_non_blank(""), 0);
    EXPECT_EQ(count_non_blank("  X  "), 1);
}

}  // namespace taprix
