// A Koch lesson: the characters in their order, one more each lesson, and
// the practice made of them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace taprix {

// LCWO's order of the Koch method, as that site publishes it, in rows of
// ten. Lesson N holds its first N characters, so that lesson 2 is K and M.
inline constexpr std::string_view KochOrder =
    "KMURESNAPT"   // K M U R E S N A P T
    "LWI.JZ=FOY"   // L W I . J Z = F O Y
    ",VG5/Q92H3"   // , V G 5 / Q 9 2 H 3
    "8B?47C1D60"   // 8 B ? 4 7 C 1 D 6 0
    "X";           // X

inline constexpr int FirstLesson = 2;  // a lesson of one character has nothing to tell apart

// A learner's own order: every character of `text` but blanks, tabs and line
// ends, letters in either case, each a character with a Morse code and none
// twice, at least two. False with `problem` set otherwise.
bool parse_koch_order(std::string_view text, std::string& order, std::string& problem);

// The practice text of a lesson in the format the text file drill reads:
// lines of random groups over `characters` (the last one the newest, drawn
// more often: twice as often as each other, and never less than a quarter
// of the draws), CR LF line ends.
inline constexpr int KochTextLines = 200;
inline constexpr int KochGroupsPerLine = 5;
inline constexpr int KochGroupLength = 5;
std::string koch_practice_text(std::string_view characters, std::mt19937& random);

// The words of `pool` made only of `characters` (in any case), in the
// pool's order, each once.
std::vector<std::string> lesson_words(const std::vector<std::string>& pool, std::string_view characters);

}  // namespace taprix
