/*
 * Formats a finished Progress and the folder's state as plain text. terminal_report writes the
 * header lines and notes, then joins the sections; each section fills a Table with cells and bars,
 * and render aligns it. Sections with scaled bars go over the data twice, first for the largest
 * value and then for the rows. The helpers outside the unnamed namespace give single texts or rows
 * without layout, so they can serve another output too.
 */
#include "companions/stats/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "companions/common/arguments.h"
#include "companions/common/companion.h"
#include "companions/common/text_cells.h"

namespace taprix {

namespace {

// A table: a header row and rows of cells, right-aligned but for the first
// column, each row followed by its bar.
struct Table {
    // Its length sets the number of columns: a row may have fewer cells but not more, because
    // render looks up a width for each cell it writes.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // Matched to rows by index. The list may be shorter or empty, and rows past its end get no
    // bar.
    std::vector<std::string> bars;
};

std::string pad(const std::string& text, int width, bool left) {
    // Counted in display columns rather than bytes, since UTF-8 text can take more bytes than
    // columns. The floor of 0 matters: a negative room cast to size_t would ask for a huge string.
    const int room = std::max(0, width - display_width(text));
    return left ? text + std::string(static_cast<std::size_t>(room), ' ')
                : std::string(static_cast<std::size_t>(room), ' ') + text;
}

// Measures the header and all rows before writing anything, as a late row can widen a column. Bars
// are not measured: they come last on the line and need no alignment after them.
std::string render(const Table& table) {
    std::vector<int> widths(table.header.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    };
    measure(table.header);
    for (const auto& row : table.rows) measure(row);
    const auto line = [&](const std::vector<std::string>& row, const std::string& tail) {
        // The first column starts two spaces in and later ones are three apart. Trailing spaces
        // are cut, such as the padding of a short last header cell or an empty first one.
        std::string out = " ";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i == 0 ? " " : "   ") + pad(row[i], widths[i], i == 0);
        if (!tail.empty()) out += "  " + tail;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(table.header, "");
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        out += line(table.rows[r], r < table.bars.size() ? table.bars[r] : std::string());
    return out;
}

std::string speed_text(double speed) { return formatted("%.1f", speed); }

std::string practice_section(const char* title, const char* first_column, const std::map<int64_t, PracticeTotals>& by,
                             bool unicode) {
    Table table{{first_column, tr("time"), tr("items"), tr("characters")}, {}, {}};
    // The longest entry of this table gets the full 30 cells, so day and week bars have different
    // scales. With 60 minutes as the longest, 20 minutes fill 10 cells.
    int64_t longest = 0;
    for (const auto& [day, totals] : by) longest = std::max(longest, totals.practice_ms);
    for (const auto& [day, totals] : by) {
        table.rows.push_back({format_day(day), clock_duration(totals.practice_ms), std::to_string(totals.items),
                              std::to_string(totals.characters)});
        table.bars.push_back(bar(static_cast<double>(totals.practice_ms), static_cast<double>(longest), 30, unicode));
    }
    return std::string(title) + "\n" + render(table);
}

std::string slowest_section(const Progress& progress, bool unicode) {
    Table table{{tr("character"), tr("answers"), tr("right"), tr("median"), tr("90%")}, {}, {}};
    // A character without right answers has a median of 0 here and so cannot affect the scale.
    int64_t slowest = 0;
    for (const auto& [character, answers] : progress.characters)
        slowest = std::max(slowest, median_of(answers.right_ms));
    for (const std::string& character : slowest_first(progress)) {
        const CharacterAnswers& answers = progress.characters.at(character);
        // Without a right answer there is no time to show: "-" and an empty bar keep the 0 of
        // median_of from looking like an instant answer. slowest_first puts these rows at the end.
        const bool timed = !answers.right_ms.empty();
        table.rows.push_back({character, std::to_string(answers.answers),
                              percent(answers.right, answers.answers), timed ? milliseconds(median_of(answers.right_ms)) : "-",
                              timed ? milliseconds(percentile_90(answers.right_ms)) : "-"});
        table.bars.push_back(
            timed ? bar(static_cast<double>(median_of(answers.right_ms)), static_cast<double>(slowest), 30, unicode) : "");
    }
    return std::string(tr("Single-character check, slowest first (answer times of the right answers)")) + "\n" +
           render(table);
}

std::string weakest_section(const Progress& progress, bool unicode) {
    Table table{{tr("character"), tr("answers"), tr("right")}, {}, {}};
    for (const std::string& character : weakest_first(progress)) {
        const CharacterAnswers& answers = progress.characters.at(character);
        table.rows.push_back({character, std::to_string(answers.answers),
                              percent(answers.right, answers.answers)});
        // Measured against a fixed 100, not the best character, so a full bar means all right. One
        // of the 20 cells stands for 5 percent: 75 percent fills 15.
        table.bars.push_back(bar(answers.answers == 0 ? 0 : 100.0 * answers.right / answers.answers, 100, 20, unicode));
    }
    return std::string(tr("Single-character check, weakest first (percent right)")) + "\n" + render(table);
}

std::string confusion_section(const Progress& progress) {
    // The map is ordered by its key pair, so it is copied to a vector to be sorted by count. The
    // stable sort leaves equal counts ordered by the character sent, then by the answer.
    std::vector<std::pair<std::pair<std::string, std::string>, int>> pairs(progress.confusions.begin(),
                                                                            progress.confusions.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Table table{{tr("sent"), tr("answered"), tr("times")}, {}, {}};
    for (const auto& [pair, count] : pairs)
        table.rows.push_back({pair.first, pair.second.empty() ? std::string(tr("(no answer)")) : pair.second,
                              std::to_string(count)});
    std::string out = std::string(tr("Confusions (sent, answered instead)")) + "\n";
    return out + (pairs.empty() ? std::string("  ") + tr("none") + "\n" : render(table));
}

std::string speed_section(const Progress& progress, bool unicode) {
    Table table{{tr("day"), tr("CPM"), tr("items")}, {}, {}};
    // The scale is the highest daily median, not the highest single speed, because the bars show
    // medians.
    double fastest = 0;
    for (const auto& [day, totals] : progress.days)
        if (!totals.speeds.empty()) fastest = std::max(fastest, median_of(totals.speeds));
    for (const auto& [day, totals] : progress.days) {
        // Days without a usable speed get no row, so this table can be shorter than the one of
        // practice by day.
        if (totals.speeds.empty()) continue;
        const double speed = median_of(totals.speeds);
        // The last cell counts the speeds behind the median, which can be fewer than the day's
        // items.
        table.rows.push_back({format_day(day), speed_text(speed), std::to_string(totals.speeds.size())});
        table.bars.push_back(bar(speed, fastest, 30, unicode));
    }
    std::string out = std::string(tr("Achieved speed by day (the median of the speeds shown)")) + "\n";
    return out + (table.rows.empty() ? std::string("  ") + tr("none") + "\n" : render(table));
}

std::string change_section(const Progress& progress) {
    // The header's column order must match the cells of change_rows: label, this week, week
    // before. The empty list leaves the rows without bars.
    Table table{{"", tr("these 7 days"), tr("the 7 before")}, change_rows(progress), {}};
    return period_heading(progress) + "\n" + render(table);
}

std::string folder_section(const FolderState& state) {
    return std::string(tr("Weak characters (TAPRIX.NIG):")) + " " + weak_list_text(state) + "\n" +
           tr("Words given since the last clearing (TAPRIX.CHK):") + " " + words_given_text(state) + "\n";
}

}  // namespace

// Gives a bar of up to width cells, or an empty string if value or largest is zero, negative or
// NaN; the negated tests catch NaN. Values above largest are cut to the full width.
std::string bar(double value, double largest, int width, bool unicode) {
    if (!(largest > 0) || !(value > 0)) return "";
    const double cells = std::min(1.0, value / largest) * width;
    // At least one mark is drawn, so a small value does not look like none; the Unicode form
    // likewise starts at one eighth of a cell.
    if (!unicode) return std::string(static_cast<std::size_t>(std::max(1L, std::lround(cells))), '#');
    static const char* const eighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    // Counted in eighths of a cell: value 1 of 3 at width 10 is 3.33 cells, or 27 eighths, drawn
    // as three full blocks and the three-eighths block.
    const long total = std::max(1L, std::lround(cells * 8));
    std::string out;
    for (long i = 0; i < total / 8; ++i) out += "█";
    return out + eighths[total % 8];
}

// The dates mean something only if progress has items; otherwise both periods still hold day 0.
// terminal_report calls this after checking that.
std::string period_heading(const Progress& progress) {
    const PeriodSummary& now = progress.this_week;
    const PeriodSummary& before = progress.week_before;
    return formatted(tr("Since a week ago: %s to %s against %s to %s"), format_day(now.first_day).c_str(),
                     format_day(now.last_day).c_str(), format_day(before.first_day).c_str(),
                     format_day(before.last_day).c_str());
}

// Rows of label, this week, week before. A period without data shows "-" for shares, medians and
// speeds, while its time and counts are shown as zero.
std::vector<std::vector<std::string>> change_rows(const Progress& progress) {
    const PeriodSummary& now = progress.this_week;
    const PeriodSummary& before = progress.week_before;
    const auto answer_time = [](const PeriodSummary& period) {
        return period.right_ms.empty() ? std::string("-") : milliseconds(median_of(period.right_ms));
    };
    const auto speed = [](const PeriodSummary& period) {
        return period.totals.speeds.empty() ? std::string("-") : speed_text(median_of(period.totals.speeds));
    };
    return {
        {tr("practice time"), clock_duration(now.totals.practice_ms), clock_duration(before.totals.practice_ms)},
        {tr("items"), std::to_string(now.totals.items), std::to_string(before.totals.items)},
        {tr("characters"), std::to_string(now.totals.characters), std::to_string(before.totals.characters)},
        {tr("right in the check"), percent(now.right, now.answers), percent(before.right, before.answers)},
        {tr("median answer time"), answer_time(now), answer_time(before)},
        {tr("achieved speed (CPM)"), speed(now), speed(before)},
    };
}

// Tells a missing list ("no file") from an empty one ("none"). Entries look like "K 3, R 1", the
// number being the miss count.
std::string weak_list_text(const FolderState& state) {
    if (!state.weak_chars) return tr("no file");
    const auto weak = weak_characters(*state.weak_chars);
    if (weak.empty()) return tr("none");
    std::string text;
    for (std::size_t i = 0; i < weak.size(); ++i)
        text += formatted("%s%c %d", i == 0 ? "" : ", ", weak[i].first, weak[i].second);
    return text;
}

std::string words_given_text(const FolderState& state) {
    if (!state.words_given) return tr("no file");
    // Without a known total the count stands alone.
    if (!state.word_count) return std::to_string(*state.words_given);
    return formatted(tr("%d of %d"), *state.words_given, *state.word_count);
}

std::string milliseconds(int64_t ms) { return formatted(tr("%lld ms"), static_cast<long long>(ms)); }

std::string percent(int part, int whole) {
    // "-" keeps "nothing answered" apart from a true 0%, and avoids dividing by zero. 2 of 3 gives
    // 67%.
    return whole == 0 ? std::string("-") : formatted("%d%%", static_cast<int>(std::lround(100.0 * part / whole)));
}

// Pairs the two parallel arrays, of which only the first count places are read, so that sorting
// keeps a character with its misses. The most missed come first, ties in the list's order.
std::vector<std::pair<char, int>> weak_characters(const WeakCharList& list) {
    std::vector<std::pair<char, int>> entries;
    for (int i = 0; i < list.count; ++i)
        entries.push_back({list.chars[static_cast<std::size_t>(i)], list.miss_counts[static_cast<std::size_t>(i)]});
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return entries;
}

std::string terminal_report(const ReportSource& source, const Progress& progress, const FolderState& state,
                            bool unicode_bars) {
    // Exactly one of three lines follows: no record, no items for the choice, or the summary.
    // first_day and last_day are set only when an item was kept, so they may be read only in the
    // last case.
    std::string out = formatted(tr("Practice in %s"), source.folder.c_str()) + "\n";
    if (!source.record_found) {
        out += formatted(tr("No practice record (%s): taprix writes one as you practise."), source.record.c_str()) + "\n";
    } else if (progress.items == 0) {
        out += formatted(tr("No practice in the record %s for this choice."), source.record.c_str()) + "\n";
    } else {
        out += formatted(tr("Record %s: %d items, %s to %s"), source.record.c_str(), progress.items,
                         format_day(*progress.first_day).c_str(), format_day(*progress.last_day).c_str()) +
               "\n";
    }
    // The notes on left-out lines do not depend on the items, so they also appear when nothing
    // matched the choice.
    if (source.damaged_lines > 0)
        out += formatted(tr("Lines of the record that are no record lines, left out: %d"), source.damaged_lines) + "\n";
    if (source.torn_tail) out += std::string(tr("The record's last line is cut off (a crash?): left out.")) + "\n";
    if (progress.items > 0) {
        out += "\n" + practice_section(tr("Practice by day"), tr("day"), progress.days, unicode_bars);
        out += "\n" + practice_section(tr("Practice by week"), tr("week of"), progress.weeks, unicode_bars);
        // Sections end with a newline, so one more makes the blank line between them. This one
        // serves both branches, which is why slowest_section has none before it.
        out += "\n";
        if (progress.characters.empty()) {
            out += std::string(tr("Single-character check: no answers")) + "\n";
        } else {
            out += slowest_section(progress, unicode_bars);
            out += "\n" + weakest_section(progress, unicode_bars);
            out += "\n" + confusion_section(progress);
        }
        out += "\n" + speed_section(progress, unicode_bars);
        out += "\n" + change_section(progress);
    }
    // Comes from the folder's state and not from the record, so it is printed even when there is
    // no practice to show.
    out += "\n" + folder_section(state);
    return out;
}

}  // namespace taprix
