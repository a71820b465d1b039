// A copy marked against what was sent: the two aligned character by
// character (Morse has no case; blanks only keep the words in line and are
// never counted), every wrong, missing and extra character marked, and the
// marks of an exam that deducts per error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taprix {

// Points off for each wrong, missing and extra character, from full marks,
// never below 0. The default takes 1 off for every error of the three kinds
// from 100; --rule WRONG,MISSING,EXTRA[,FULL] picks another.
struct MarkingRule {
    int wrong = 1;
    int missing = 1;
    int extra = 1;
    int full = 100;
};
bool parse_marking_rule(std::string_view text, MarkingRule& rule);

enum class Mark { right, wrong, missing, extra, blank };

struct AlignedPair {
    std::string sent;    // one character, "" where the copy has one more
    std::string copied;  // one character, "" where the copy lacks one
    Mark mark = Mark::right;
};

struct Score {
    std::vector<AlignedPair> pairs;
    int sent = 0;  // characters sent, blanks not counted
    int right = 0;
    int wrong = 0;
    int missing = 0;
    int extra = 0;
    int marks = 0;
    double percent_right() const { return sent == 0 ? 0 : 100.0 * right / sent; }
};

// The text as it is compared: letters upper case, full-width forms (as a
// Japanese input method types them) as their ASCII, every run of blanks,
// tabs and line ends one blank, none at either end; one character each.
std::vector<std::string> comparable_characters(std::string_view text);

// The largest texts aligned: their lengths multiplied.
constexpr std::size_t MaximumAlignment = 16'000'000;

// False when the texts are too long to align (MaximumAlignment).
bool score_copy(std::string_view sent, std::string_view copy, const MarkingRule& rule, Score& score);

// The aligned texts in blocks of three lines (sent, copy, marks) of at most
// `width` characters: ^ under a wrong character, - under a missing one (the
// copy shows _ there), + under an extra one (the sent text shows _).
std::string marked_texts(const Score& score, const std::string& sent_label, const std::string& copy_label,
                         int width);

}  // namespace taprix
