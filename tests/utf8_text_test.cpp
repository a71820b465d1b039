// The program's one UTF-8 rule, as a table of byte sequences, and the screen,
// the echo and the line cut that follow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_input.h"
#include "platform/platform.h"
#include "platform/utf8_text.h"
#include "support/fake_platform.h"

namespace taprix {

TEST(Utf8Text, OneRuleTellsAWellFormedCharacter) {
    const struct {
        const char* bytes;
        std::size_t length;  // of the character at the start, 0: none
    } cases[] = {
        {"A", 1},
        {"\xC2\xA0", 2},          {"\xDF\xBF", 2},
        {"\xC0\x80", 0},          {"\xC1\xBF", 0},  // overlong forms of ASCII
        {"\xE0\xA0\x80", 3},      {"\xE0\x9F\xBF", 0},  // U+0800; an overlong U+07FF
        {"\xE3\x81\x82", 3},      {"\xED\x9F\xBF", 3},  // あ; U+D7FF
        {"\xED\xA0\x80", 0},      {"\xED\xBF\xBF", 0},  // surrogates
        {"\xEF\xBF\xBF", 3},
        {"\xF0\x90\x80\x80", 4},  {"\xF0\x8F\xBF\xBF", 0},  // U+10000; an overlong U+FFFF
        {"\xF4\x8F\xBF\xBF", 4},  {"\xF4\x90\x80\x80", 0},  // U+10FFFF; beyond it
        {"\xF5\x80\x80\x80", 0},  {"\xF7\xBF\xBF\xBF", 0},  {"\xF8\x88\x80\x80\x80", 0}, {"\xFF", 0},
        {"\x80", 0},              {"\xBF\xBF", 0},  // continuation bytes alone
        {"\xE3\x81", 0},          {"\xF0\x90\x80", 0},  // cut off by the end
        {"\xE3\x41\x82", 0},      {"\xC2\xC2\xA0", 0},  // a byte that does not continue it
    };
    for (const auto& c : cases) {
        const std::string bytes = c.bytes;
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(utf8_character_length(bytes, 0), c.length);
        // A lead byte promises its length whether or not the rest follows.
        const auto lead = static_cast<unsigned char>(bytes[0]);
        if (c.length > 1) {
            EXPECT_EQ(utf8_length(lead), c.length);
        }
        if (lead == 0xC0 || lead == 0xC1 || lead >= 0xF5 || (lead & 0xC0) == 0x80) {
            EXPECT_EQ(utf8_length(lead), 1u);
        }
    }
}

// The screen shows what is no character as "?", one for each byte that
// starts none; the echo of typed bytes and a cut line follow the same rule.
TEST(Utf8Text, TheScreenTheEchoAndTheLineCutFollowTheRule) {
    EXPECT_EQ(visible_text("A\xC0\x80" "B\xF5\x80\x80\x80" "C\xE3\x81\x82"), "A??B????C\xE3\x81\x82");
    {
        testing::FakePlatform fake;
        fake.type("\xC1\x81" "\xE3\x81\x82" "\xED\xA0\x80");
        for (int key = 0; key < 8; ++key) read_key_echo();
        EXPECT_EQ(fake.transcript(), "??\xE3\x81\x82???");
    }
    const struct {
        std::string line;
        std::size_t capacity;
        std::string kept;
    } cuts[] = {
        {"ab\xE3\x81\x82", 6, "ab\xE3\x81\x82"},
        {"ab\xE3\x81\x82", 5, "ab"},           // never half a character
        {"ab\xC0\x80" "cd", 4, "ab\xC0"},      // bytes that are no UTF-8 are cut where they fall
        {"ab\xF5\x80\x80\x80", 5, "ab\xF5\x80"},
        {"abc", 0, ""},
    };
    for (const auto& c : cuts) EXPECT_EQ(fit_line(c.line, c.capacity), c.kept) << ::testing::PrintToString(c.line);
}

// CR, LF and CR LF end a line; a streamed input's CR LF is one line end even
// when the LF comes with the next read, a terminal's is two; the line keeps
// its first MaxLineBytes bytes.
TEST(LineInput, OneRuleEndsALineForEveryConsole) {
    const struct {
        bool streamed;
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {true, "12\r\n34\n56\r", {"12", "34", "56"}},
        {true, "12\r\n\n", {"12", ""}},
        {false, "12\r\n34\r", {"12", "", "34"}},
        {false, "\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        LineInput input(c.streamed);
        std::vector<std::string> lines;
        for (const char byte : c.input)
            if (input.take(static_cast<unsigned char>(byte))) lines.push_back(input.finish());
        EXPECT_FALSE(input.begun());
        EXPECT_EQ(lines, c.lines);
    }
    LineInput input(true);
    for (std::size_t i = 0; i < MaxLineBytes + 10; ++i) input.take('7');
    EXPECT_TRUE(input.begun());  // the end of input would return it as the last line
    EXPECT_TRUE(input.take('\n'));
    EXPECT_EQ(input.finish(), std::string(MaxLineBytes, '7'));
}

}  // namespace taprix
