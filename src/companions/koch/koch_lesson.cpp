/*
 * Holds the rules of a lesson without touching files: it checks a learner's order, draws the
 * practice text and filters words. Characters are held in capitals, and both the text and the word
 * filter rely on that. The last character passed in is the newest.
 */
#include "companions/koch/koch_lesson.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "companions/common/companion.h"
#include "engine/morse_table.h"

namespace taprix {

bool parse_koch_order(std::string_view text, std::string& order, std::string& problem) {
    order.clear();
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Folded before the test for duplicates, so "kK" is refused as K given twice.
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // * sounds as X: the same character twice in one order.
        if (!in_morse_charset(upper) || upper == '*') {
            problem = std::string(tr("a character that has no Morse code of its own: ")) + c;
            return false;
        }
        if (order.find(upper) != std::string::npos) {
            problem = std::string(tr("a character given twice: ")) + upper;
            return false;
        }
        order.push_back(upper);
    }
    if (order.size() < static_cast<std::size_t>(FirstLesson)) {
        problem = tr("an order needs two characters at least");
        return false;
    }
    return true;
}

std::string koch_practice_text(std::string_view characters, std::mt19937& random) {
    // At least two characters are needed: the draw below divides by count - 1.
    const auto count = static_cast<uint32_t>(characters.size());
    // The newest character's share: 2 / (count + 1), but a quarter at least.
    const double share = std::max(2.0 / (count + 1), 0.25);
    // The share on the scale of a 32-bit draw: 0.25 becomes 1073741824.
    const auto newest_below = static_cast<uint64_t>(share * 4294967296.0);
    std::string text;
    for (int line = 0; line < KochTextLines; ++line) {
        for (int group = 0; group < KochGroupsPerLine; ++group) {
            if (group > 0) text.push_back(' ');
            for (int i = 0; i < KochGroupLength; ++i) {
                // One draw decides whether it is the newest; otherwise a second picks among the
                // others.
                const char c = random() < newest_below ? characters.back()
                                                       : characters[random() % (count - 1)];
                text.push_back(c);
            }
        }
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> lesson_words(const std::vector<std::string>& pool, std::string_view characters) {
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const std::string& word : pool) {
        if (word.empty()) continue;
        std::string upper = word;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find_first_not_of(characters) != std::string::npos) continue;
        // Compared in capitals but kept as spelled: of "Tea" and "TEA" the first found stays.
        if (seen.insert(upper).second) words.push_back(word);
    }
    return words;
}

}  // namespace taprix
