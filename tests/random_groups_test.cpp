/*
 * Checks the random character groups against the generator itself. Seeding it twice with the same
 * value lets a test predict each character of a text and see how many draws were taken. The
 * conversion of one draw to a character is also tested alone, with draws chosen by hand.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/character/random_groups.h"

namespace taprix {

namespace {
// The next draws a generator in this state would give.
std::vector<int> draws_from(uint32_t state, int how_many) {
    // This moves the shared generator, so a caller must seed it again before making the text it
    // wants to compare.
    set_random_state(state);
    std::vector<int> draws;
    for (int i = 0; i < how_many; ++i) draws.push_back(rand());
    return draws;
}
}  // namespace

// Blanks separate groups and cost no draw. Groups of zero or fewer characters still leave their
// separators, so four empty groups give three blanks, while zero or fewer groups give an empty
// text.
TEST(RandomGroups, LayoutAndOneDrawPerCharacterInTextOrder) {
    const struct {
        int16_t chars;
        int16_t groups;
        const char* layout;  // x for a drawn character
    } cases[] = {
        {1, 1, "x"},
        {5, 5, "xxxxx xxxxx xxxxx xxxxx xxxxx"},
        {3, 2, "xxx xxx"},
        {1, 4, "x x x x"},
        {0, 4, "   "},
        {-2, 3, "  "},
        {0, 1, ""},
        {5, 0, ""},
        {5, -3, ""},
    };
    for (const auto& c : cases) {
        const std::string layout = c.layout;
        int drawn = 0;
        for (const char place : layout) drawn += place == 'x';
        // One draw more than the text needs: the last must still be the generator's next after the
        // call.
        const std::vector<int> draws = draws_from(1234, drawn + 1);
        set_random_state(1234);
        // Old content must be replaced, even where the result is empty.
        std::string out = "old text";
        make_random_groups(c.chars, c.groups, kind_letters_digits_symbols, out);
        ASSERT_EQ(out.size(), layout.size()) << c.chars << "x" << c.groups;
        int next = 0;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i] == ' ') {
                EXPECT_EQ(out[i], ' ');
            } else {
                EXPECT_EQ(out[i], random_group_char(draws[static_cast<std::size_t>(next++)], 4));
            }
        }
        EXPECT_EQ(rand(), draws.back()) << "draws taken for " << c.chars << "x" << c.groups;
    }
}

// Comparing whole sets catches both a character that is missing and one that does not belong.
TEST(RandomGroups, EachKindDrawsExactlyItsSet) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = "0123456789";
    const std::string symbols = ".,:?'-()=/+\"";
    const struct {
        int16_t kind;
        std::string set;
    } cases[] = {
        {0, letters},
        {1, digits},
        {2, symbols},
        {3, letters + digits},
        {4, letters + digits + symbols},
        {7, letters + digits + symbols},
        {-1, letters + digits + symbols},
    };
    for (const auto& c : cases) {
        set_random_state(99);
        std::string out;
        make_random_groups(20, 20, c.kind, out);  // 400 draws reach every character
        std::set<char> seen;
        for (const char ch : out)
            if (ch != ' ') seen.insert(ch);
        EXPECT_EQ(seen, std::set<char>(c.set.begin(), c.set.end())) << "kind " << c.kind;
    }
}

TEST(RandomGroups, KindsOutsideZeroToThreeDrawAsKindFour) {
    for (const int16_t kind : {int16_t{7}, int16_t{-1}, int16_t{5}, int16_t{32767}}) {
        std::string expected;
        std::string out;
        // The same seed before both calls, so that only the kind could make the texts differ.
        set_random_state(5);
        make_random_groups(5, 5, 4, expected);
        set_random_state(5);
        make_random_groups(5, 5, kind, out);
        EXPECT_EQ(out, expected) << "kind " << kind;
    }
}

// The draw modulo the size of the set picks the character. With 48 characters, 84 leaves 36, the
// first symbol after 26 letters and 10 digits; with letters alone, 32767 % 26 = 7 gives H.
TEST(RandomGroups, ResiduesPickTheirCharacters) {
    const struct {
        int r;
        int16_t kind;
        char expected;
    } cases[] = {
        {36, 4, '.'}, {47, 4, '"'}, {48 + 36, 4, '.'}, {25, 4, 'Z'}, {26, 4, '0'}, {35, 4, '9'},
        {0, 2, '.'},  {11, 2, '"'}, {8, 2, '='},       {35, 3, '9'}, {36, 3, 'A'}, {32767, 0, 'H'}, {25, 0, 'Z'},
        {32767, 1, '7'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(random_group_char(c.r, c.kind), c.expected) << c.r << " kind " << c.kind;
}

}  // namespace taprix
