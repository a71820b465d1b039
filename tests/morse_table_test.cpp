/*
 * Checks the program's Morse table against a second one written out here, then checks what the
 * sender makes of it. The rows are first compared as dots and dashes, together with the lookup
 * from character to row. The character set is then tested from both sides, with members and with
 * outsiders. Last, send_char runs on the fake platform, and its beeper events are turned back into
 * a code by their lengths in units.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "engine/morse_table.h"
#include "engine/sender.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {

// International Morse code, ITU-R M.1677-1, written out here by hand in the
// table's row order so that a slip in the program's table cannot hide.
struct CodeRow {
    char character;
    const char* code;
};
// The position counts: entry i is compared with row i of MorseTable and with what morse_row
// returns for its character.
constexpr CodeRow ItuCodes[MorseRows] = {
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},   {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},    {'L', ".-.."},   {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},
    {'=', "-...-"},  {'+', ".-.-."},  {'.', ".-.-.-"}, {',', "--..--"}, {':', "---..."},
    {'?', "..--.."}, {'\'', ".----."}, {'-', "-....-"}, {'(', "-.--."},  {')', "-.--.-"},
    {'/', "-..-."},  {'"', ".-..-."},
    {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},  {'5', "....."},
    {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},  {'0', "-----"},
};

// A malformed row comes back as text that equals no code, so the comparison fails and prints the
// reason. After the first element_end the rest of the row must be element_end too.
std::string row_as_code(const MorseRow& row) {
    std::string code;
    bool ended = false;
    for (const int16_t element : row) {
        if (element == element_end) {
            ended = true;
            continue;
        }
        if (ended) return "element after the end";
        code += element == element_dot ? '.' : element == element_dash ? '-' : '?';
    }
    return code;
}

// Lower-case letters share the code of their capitals and '*' is expected to sound as X. A
// character without an entry gives an empty code.
std::string code_of(char c) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '*' ? 'X' : c;
    for (const CodeRow& row : ItuCodes)
        if (row.character == upper) return row.code;
    return "";
}

// What send_char keyed, read back from the beeper events: 1 unit down is a dot,
// 3 a dash; every element must follow one unit of silence.
std::string keyed_code(const testing::FakePlatform& fake, int64_t start_units) {
    std::string code;
    int64_t last_up = start_units;
    const auto events = fake.beeper_events();
    // Events are taken in pairs, down then up. For A begun at unit 0 they stand at 1, 2, 3 and 6:
    // both gaps are 1, and the lengths 1 and 3 read as ".-".
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        if (events[i].units - last_up != 1) return "wrong gap";
        const int64_t down = events[i + 1].units - events[i].units;
        code += down == 1 ? '.' : down == 3 ? '-' : '?';
        last_up = events[i + 1].units;
    }
    return code;
}

}  // namespace

TEST(MorseTable, EveryRowHoldsTheRecommendationsCode) {
    for (int row = 0; row < MorseRows; ++row) {
        EXPECT_EQ(row_as_code(MorseTable[row]), ItuCodes[row].code) << "row " << row;
        EXPECT_EQ(morse_row(ItuCodes[row].character), row) << ItuCodes[row].character;
        EXPECT_LE(row_as_code(MorseTable[row]).size(), 6u);
    }
}

TEST(MorseTable, CharsetHoldsTheSeventyFiveCharactersWithARow) {
    // That is as many as code_of knows: the 48 characters written out above, 26 lower-case letters
    // and '*'.
    EXPECT_EQ(MorseCharset.size(), 75u);
    for (const char c : MorseCharset) {
        EXPECT_TRUE(in_morse_charset(c)) << c;
        EXPECT_GE(morse_row(c), 0) << c;
    }
    // Where char is signed, the last two are negative, so a lookup that used them directly as an
    // index would read before its table.
    for (const char c : {' ', '\0', '@', '#', '\t', '\r', '_', '\x80', '\xff'}) {
        EXPECT_FALSE(in_morse_charset(c)) << int(c);
        EXPECT_EQ(morse_row(c), -1) << int(c);
    }
}

TEST(MorseTable, SendCharKeysEachCharacterOfTheCharsetByItsCode) {
    testing::FakePlatform fake;
    settings.unit_count = 0;
    for (const char c : MorseCharset) {
        fake.clear_events();
        // The fake's clock runs on from character to character, so each code is measured from its
        // own start.
        const int64_t start = fake.units();
        send_char(c);
        EXPECT_EQ(keyed_code(fake, start), code_of(c)) << c;
        // The unit of silence comes before an element, not after it; a wait at the end would
        // lengthen the gap to the next one.
        EXPECT_EQ(fake.units(), fake.beeper_events().back().units) << "nothing after the last element: " << c;
    }
}

TEST(MorseTable, SendCharOfACharacterWithoutARowKeysAndWaitsNothing) {
    testing::FakePlatform fake;
    for (const char c : {'@', '\0', ' ', '\x80', '\xff', '~'}) send_char(c);
    EXPECT_TRUE(fake.events().empty());
    EXPECT_EQ(fake.units(), 0);
}

}  // namespace taprix
