/*
 * Aligns a copy with the sent text at the least cost and counts the errors. Both texts first go
 * through comparable_characters, so case, full-width forms and the amount of blank space make no
 * difference. score_copy fills a table of edit costs row by row, remembers the step taken into
 * each cell, walks those steps back from the end to get the pairs, and then marks and counts them.
 * marked_texts lays out the pairs of a Score that score_copy has filled.
 */
#include "companions/score/scoring.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "companions/common/text_cells.h"
#include "platform/utf8_text.h"

namespace taprix {

namespace {

// An empty string is not a blank: in a pair it stands for a gap, where one text has nothing.
bool blank(const std::string& c) { return c == " "; }

// An error costs more than any number of blanks out of line: the alignment
// first makes the fewest errors, then keeps the most words in line.
constexpr int64_t ErrorCost = 1 << 20;

int64_t substitution_cost(const std::string& sent, const std::string& copied) {
    if (sent == copied) return 0;
    // As dear as leaving out the character (ErrorCost) and the blank (1) separately. The tie goes
    // to the diagonal, and the pair is later counted as one missing or one extra character.
    if (blank(sent) || blank(copied)) return ErrorCost + 1;  // a character where a blank is, or the reverse
    return ErrorCost;
}

int64_t gap_cost(const std::string& c) { return blank(c) ? 1 : ErrorCost; }

// One byte a step, which keeps the table of up to MaximumAlignment cells at 16 MB.
enum Step : unsigned char { diagonal, skip_sent, skip_copy };

}  // namespace

// `rule` is written only when the whole text is good, so a refused value leaves it as it was.
bool parse_marking_rule(std::string_view text, MarkingRule& rule) {
    std::vector<int> values;
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        const std::string_view part = text.substr(at, comma == std::string_view::npos ? text.size() - at : comma - at);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is no digit, so `end` must be the end of
        // the part: "2x" is refused. An empty part, as after the last comma of "1,1,1,", is
        // refused too.
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0 || value > 100000)
            return false;
        values.push_back(value);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (values.size() < 3 || values.size() > 4) return false;
    rule = {values[0], values[1], values[2], values.size() == 4 ? values[3] : 100};
    return true;
}

std::vector<std::string> comparable_characters(std::string_view text) {
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = next_code_point(text, at);
        // Must come before the case step: full-width "a" (U+FF41) becomes 0x61 here and "A" (0x41)
        // two lines down.
        if (code >= 0xFF01 && code <= 0xFF5E) code -= 0xFEE0;  // full-width ASCII
        if (code == 0x3000 || code == '\t' || code == '\r' || code == '\n') code = ' ';
        if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
        // Drops a blank at the start or after another blank, so at most one can be left at the
        // end, which the pop after the loop removes.
        if (code == ' ' && (characters.empty() || blank(characters.back()))) continue;
        std::string character;
        append_utf8(character, code);
        characters.push_back(std::move(character));
    }
    if (!characters.empty() && blank(characters.back())) characters.pop_back();
    return characters;
}

bool score_copy(std::string_view sent_text, std::string_view copy_text, const MarkingRule& rule, Score& score) {
    const std::vector<std::string> sent = comparable_characters(sent_text);
    const std::vector<std::string> copy = comparable_characters(copy_text);
    const std::size_t n = sent.size(), m = copy.size();
    // The table has one row and one column more than the texts: 3999 by 3999 characters make
    // exactly 16,000,000 cells and pass, 4000 by 4000 do not. `score` is untouched on this return.
    if ((n + 1) * (m + 1) > MaximumAlignment) return false;
    // The costs a row at a time, the steps for every cell.
    std::vector<Step> steps((n + 1) * (m + 1), diagonal);
    std::vector<int64_t> previous(m + 1), current(m + 1);
    // Row 0 sets the copy's beginning against nothing sent, so each step there is an extra
    // character or blank. Column 0, set at the start of each row below, is the reverse.
    for (std::size_t j = 1; j <= m; ++j) {
        previous[j] = previous[j - 1] + gap_cost(copy[j - 1]);
        steps[j] = skip_copy;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = previous[0] + gap_cost(sent[i - 1]);
        steps[i * (m + 1)] = skip_sent;
        for (std::size_t j = 1; j <= m; ++j) {
            // Ties: a wrong character rather than a missing and an extra one,
            // a missing one rather than an extra one.
            int64_t best = previous[j - 1] + substitution_cost(sent[i - 1], copy[j - 1]);
            Step step = diagonal;
            if (const int64_t cost = previous[j] + gap_cost(sent[i - 1]); cost < best) {
                best = cost;
                step = skip_sent;
            }
            if (const int64_t cost = current[j - 1] + gap_cost(copy[j - 1]); cost < best) {
                best = cost;
                step = skip_copy;
            }
            current[j] = best;
            steps[i * (m + 1) + j] = step;
        }
        // The finished row becomes the one above; the old one is overwritten in full by the next
        // round, its cell 0 included.
        std::swap(previous, current);
    }
    score = Score{};
    // Row 0 holds only skip_copy and column 0 only skip_sent below the corner, so neither index
    // can pass 0. The pairs come out last first and are reversed after the loop.
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        const Step step = steps[i * (m + 1) + j];
        AlignedPair pair;
        if (step == diagonal) {
            pair.sent = sent[--i];
            pair.copied = copy[--j];
        } else if (step == skip_sent) {
            pair.sent = sent[--i];
        } else {
            pair.copied = copy[--j];
        }
        score.pairs.push_back(std::move(pair));
    }
    std::reverse(score.pairs.begin(), score.pairs.end());
    for (AlignedPair& pair : score.pairs) {
        // A gap and a blank both count as no character here. Sent "PARIS" copied as "PAIS" gives 5
        // sent, 4 right and 1 missing: 80% and, by the default rule, 99 marks.
        const bool sent_char = !pair.sent.empty() && !blank(pair.sent);
        const bool copied_char = !pair.copied.empty() && !blank(pair.copied);
        if (sent_char) ++score.sent;
        if (sent_char && copied_char) {
            pair.mark = pair.sent == pair.copied ? Mark::right : Mark::wrong;
        } else if (sent_char) {
            pair.mark = Mark::missing;
        } else if (copied_char) {
            pair.mark = Mark::extra;
        } else {
            pair.mark = Mark::blank;
        }
        switch (pair.mark) {
        case Mark::right: ++score.right; break;
        case Mark::wrong: ++score.wrong; break;
        case Mark::missing: ++score.missing; break;
        case Mark::extra: ++score.extra; break;
        case Mark::blank: break;
        }
    }
    // Widened before multiplying: millions of errors at up to 100000 points each do not fit in an
    // int.
    const int64_t off = int64_t{score.wrong} * rule.wrong + int64_t{score.missing} * rule.missing +
                        int64_t{score.extra} * rule.extra;
    score.marks = static_cast<int>(std::max<int64_t>(0, rule.full - off));
    return true;
}

std::string marked_texts(const Score& score, const std::string& sent_label, const std::string& copy_label,
                         int width) {
    const int label_width = std::max(display_width(sent_label), display_width(copy_label)) + 2;
    const auto labelled = [&](const std::string& label) {
        return label + std::string(static_cast<std::size_t>(label_width - display_width(label)), ' ');
    };
    std::string out;
    // Counts pairs, one column each. Labels of 4 cells make label_width 6, so a width of 72 leaves
    // 66 pairs a block; a narrow width still gets 8.
    const std::size_t per_line = static_cast<std::size_t>(std::max(8, width - label_width));
    for (std::size_t start = 0; start < score.pairs.size(); start += per_line) {
        std::string sent = labelled(sent_label), copy = labelled(copy_label),
                    marks(static_cast<std::size_t>(label_width), ' ');
        for (std::size_t i = start; i < std::min(score.pairs.size(), start + per_line); ++i) {
            const AlignedPair& pair = score.pairs[i];
            // A column as wide as the wider of its two characters.
            const std::string shown_sent = pair.sent.empty() ? "_" : pair.sent;
            const std::string shown_copy = pair.copied.empty() ? "_" : pair.copied;
            // A character two cells wide over "_" makes the column two wide, and the narrower text
            // is filled up with blanks so that the next column starts level in both lines.
            const int cells = std::max(display_width(shown_sent), display_width(shown_copy));
            const auto fill = [cells](const std::string& text) {
                return text + std::string(static_cast<std::size_t>(cells - display_width(text)), ' ');
            };
            sent += fill(shown_sent);
            copy += fill(shown_copy);
            const char mark = pair.mark == Mark::wrong     ? '^'
                              : pair.mark == Mark::missing ? '-'
                              : pair.mark == Mark::extra   ? '+'
                                                           : ' ';
            marks += fill(std::string(1, mark));
        }
        // A block without errors has an empty marks line after trimming, but the line is still
        // written, so each block keeps its three lines.
        const auto trimmed = [](std::string line) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            return line + "\n";
        };
        out += trimmed(sent) + trimmed(copy) + trimmed(marks);
    }
    return out;
}

}  // namespace taprix
