/*
 * Builds the progress report as a single HTML page, with styles and SVG pictures inside it.
 * progress_page chooses the sections by what the record held and wraps each picture in section().
 * The pictures share a pattern: measure the data, open an SVG of that size, append shapes and
 * labels, collect the same figures as rows, close the SVG and add the rows as a folding table. The
 * helpers return finished markup, so plain text is escaped where it enters and must not be escaped
 * again further out.
 */
#include "companions/stats/page.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "companions/common/arguments.h"
#include "companions/common/companion.h"

namespace taprix {

namespace {

std::string e(const std::string& text) { return html_escaped(text); }

// Green for the best, red for the worst of a scale.
std::string scale_colour(double share) {
    // A share of 0 gives hue 120 (green), 0.5 gives 60 (yellow) and 1 gives 0 (red). Callers
    // therefore pass how bad a value is, not how good.
    share = std::clamp(share, 0.0, 1.0);
    return formatted("hsl(%d,65%%,72%%)", static_cast<int>(std::lround(120 * (1 - share))));
}

// Cells are plain text and are escaped here. Nothing compares the rows with the header, so a
// caller that adds a column must add it to both.
std::string number_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<details><summary>" + e(tr("The numbers")) + "</summary>\n<table>\n<tr>";
    for (const std::string& cell : header) out += "<th>" + e(cell) + "</th>";
    out += "</tr>\n";
    for (const auto& row : rows) {
        out += "<tr>";
        for (const std::string& cell : row) out += "<td>" + e(cell) + "</td>";
        out += "</tr>\n";
    }
    return out + "</table>\n</details>\n";
}

// Leaves the svg element open: the caller appends the shapes and the closing tag. The viewBox
// repeats the size so that the drawing scales as a whole when the page's style narrows it.
std::string svg_open(int width, int height, const std::string& label) {
    return formatted("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                     "role=\"img\" aria-label=\"",
                     width, height, width, height) +
           e(label) + "\">\n";
}

// `y` is the baseline of the text, hence the small offsets callers add to centre it in a row.
// `extra` goes into the tag unescaped, so it must be fixed attribute text beginning with a blank.
std::string text_at(double x, double y, const std::string& text, const char* anchor = "start",
                    const char* extra = "") {
    return formatted("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\"%s>", x, y, anchor, extra) + e(text) +
           "</text>\n";
}

// A step for an axis of four steps up to at least `largest`: 1, 2 or 5 times a power of ten.
double axis_step(double largest) {
    // For 47, rough is 11.75 and power 10; 1 * 10 is too small, 2 * 10 is enough, so the step is
    // 20 and the axis ends at 80. The lower limit keeps log10 away from 0.
    const double rough = std::max(largest, 1e-9) / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // The factor 10 serves what lies above 5: for 30, rough is 7.5 and power 1, so the step is 10.
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) return factor * power;
    return 10 * power;
}

// Practice time by day: a column a day, in minutes.
std::string practice_picture(const Progress& progress) {
    const int column = 40, left = 64, top = 16, plot = 160;
    const int count = static_cast<int>(progress.days.size());
    const int width = std::max(360, left + count * column + 16), height = top + plot + 32;
    // Starts at 1 ms rather than 0, so the axis has a height to divide by even when no time was
    // recorded.
    int64_t longest = 1;
    for (const auto& [day, totals] : progress.days) longest = std::max(longest, totals.practice_ms);
    // With 45 minutes as the longest day the step is 20 and the axis ends at 80, so that day's bar
    // is 160 * 45 / 80 = 90 high.
    const double step = axis_step(longest / 60000.0);
    const double top_minutes = step * 4;
    std::string svg = svg_open(width, height, tr("Practice time by day"));
    for (int tick = 0; tick <= 4; ++tick) {
        // SVG's y grows downwards: tick 0 is the bottom line at 176, tick 4 the top one at 16.
        const double y = top + plot - plot * tick / 4.0;
        svg += formatted("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y,
                         width - 8, y);
        svg += text_at(left - 6, y + 4, formatted(tr("%g min"), step * tick), "end");
    }
    // Columns follow the entries of progress.days, not the calendar, so a day without an entry
    // leaves no gap.
    int i = 0;
    std::vector<std::vector<std::string>> rows;
    for (const auto& [day, totals] : progress.days) {
        // The bar hangs from its upper edge, so the rectangle below starts at top + plot - h to
        // stand on the bottom line.
        const double h = plot * (totals.practice_ms / 60000.0) / top_minutes;
        const double x = left + i * column + 4;
        // The title inside the rectangle is what a browser shows when the pointer rests on it.
        // Bars are 32 wide in columns of 40, which leaves 8 between them.
        svg += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#4a7fc1\">", x,
                         top + plot - h, column - 8, h) +
               "<title>" + e(format_day(day) + " " + clock_duration(totals.practice_ms)) + "</title></rect>\n";
        // The label drops the first five characters of the day to fit the column; the tooltip and
        // the table keep the whole of it.
        svg += text_at(x + (column - 8) / 2.0, top + plot + 16, format_day(day).substr(5), "middle");
        rows.push_back({format_day(day), clock_duration(totals.practice_ms), std::to_string(totals.items),
                        std::to_string(totals.characters)});
        ++i;
    }
    svg += "</svg>\n";
    return svg + number_table({tr("day"), tr("time"), tr("items"), tr("characters")}, rows);
}

// The median answer time of each character, week by week: a cell each,
// green for the fastest, red for the slowest.
std::string answer_time_picture(const Progress& progress) {
    // Collects the weeks of all characters once each and in order, so that every row of the
    // picture has the same columns.
    std::set<int64_t> week_set;
    for (const auto& [character, answers] : progress.characters)
        for (const auto& [week, times] : answers.right_ms_by_week) week_set.insert(week);
    const std::vector<int64_t> weeks(week_set.begin(), week_set.end());
    // Each name must be a key of progress.characters, as at() below throws for one that is not.
    const std::vector<std::string> characters = slowest_first(progress);
    const int cell_w = 64, cell_h = 20, left = 40, top = 28;
    // Room for one column at least, even when there are no right answers in any week.
    const int width = left + std::max<int>(1, static_cast<int>(weeks.size())) * cell_w + 16;
    const int height = top + static_cast<int>(characters.size()) * cell_h + 12;
    // The scale runs over the medians of the cells, not over single answers, so one very slow
    // answer does not by itself stretch the colours.
    int64_t fastest = INT64_MAX, slowest = 0;
    for (const auto& [character, answers] : progress.characters)
        for (const auto& [week, times] : answers.right_ms_by_week) {
            fastest = std::min(fastest, median_of(times));
            slowest = std::max(slowest, median_of(times));
        }
    std::string svg = svg_open(width, height, tr("Answer time per character over the weeks"));
    for (std::size_t w = 0; w < weeks.size(); ++w)
        svg += text_at(left + w * cell_w + cell_w / 2.0, top - 10, format_day(weeks[w]).substr(5), "middle");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < characters.size(); ++r) {
        const CharacterAnswers& answers = progress.characters.at(characters[r]);
        const double y = top + static_cast<double>(r) * cell_h;
        svg += text_at(left - 8, y + 14, characters[r], "end", " font-family=\"monospace\" font-weight=\"bold\"");
        for (std::size_t w = 0; w < weeks.size(); ++w) {
            const auto found = answers.right_ms_by_week.find(weeks[w]);
            // A week without right answers for this character stays an empty place and gets no row
            // in the table.
            if (found == answers.right_ms_by_week.end()) continue;
            const int64_t median = median_of(found->second);
            // With medians from 400 to 900 ms, a cell of 650 gets 0.5 and is yellow. When all
            // medians are equal the share is 0, which avoids dividing by zero and paints them
            // green.
            const double share =
                slowest > fastest ? static_cast<double>(median - fastest) / static_cast<double>(slowest - fastest) : 0;
            const double x = left + static_cast<double>(w) * cell_w;
            svg += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"#fff\">",
                             x, y, cell_w, cell_h, scale_colour(share).c_str()) +
                   "<title>" + e(characters[r] + " " + format_day(weeks[w]) + ": " + milliseconds(median)) +
                   "</title></rect>\n";
            svg += text_at(x + cell_w / 2.0, y + 14, std::to_string(median), "middle");
            rows.push_back({characters[r], format_day(weeks[w]), std::to_string(found->second.size()), milliseconds(median)});
        }
    }
    svg += "</svg>\n";
    return svg + number_table({tr("character"), tr("week of"), tr("right answers"), tr("median")}, rows);
}

// Percent right per character, the weakest first.
std::string right_picture(const Progress& progress) {
    const std::vector<std::string> characters = weakest_first(progress);
    const int row_h = 20, left = 40, plot = 300;
    // The 150 to the right of the bars holds the label with the percentage and the counts.
    const int width = left + plot + 150, height = static_cast<int>(characters.size()) * row_h + 24;
    std::string svg = svg_open(width, height, tr("Percent right per character"));
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < characters.size(); ++r) {
        const CharacterAnswers& answers = progress.characters.at(characters[r]);
        const double y = static_cast<double>(r) * row_h + 4;
        // A character without answers gets an empty bar instead of a division by zero.
        const double share = answers.answers == 0 ? 0 : static_cast<double>(answers.right) / answers.answers;
        svg += text_at(left - 8, y + 13, characters[r], "end", " font-family=\"monospace\" font-weight=\"bold\"");
        svg += formatted("<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"#eee\"/>\n", left, y, plot,
                         row_h - 4);
        // Drawn after the grey bar and so on top of it. For 45 right of 60 the bar is 225 of 300
        // wide, and the colour gets 1 - 0.75 = 0.25, hue 90, since scale_colour paints 0 green.
        svg += formatted("<rect x=\"%d\" y=\"%.1f\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n", left, y,
                         plot * share, row_h - 4, scale_colour(1 - share).c_str());
        const std::string label = formatted("%d%% (%d/%d)", answers.percent_right(), answers.right, answers.answers);
        svg += text_at(left + plot + 8, y + 13, label);
        // Only right answers have times here, so a character with none shows "-" and no median is
        // taken of an empty list.
        const bool timed = !answers.right_ms.empty();
        rows.push_back({characters[r], std::to_string(answers.answers), std::to_string(answers.right),
                        formatted("%d%%", answers.percent_right()), timed ? milliseconds(median_of(answers.right_ms)) : "-",
                        timed ? milliseconds(percentile_90(answers.right_ms)) : "-"});
    }
    svg += "</svg>\n";
    return svg + number_table({tr("character"), tr("answers"), tr("right"), tr("percent right"), tr("median"), tr("90%")},
                              rows);
}

// The median achieved speed of each day, as a line.
std::string speed_picture(const Progress& progress) {
    // Days on which no speed was shown are left out, so the line joins the days on either side of
    // them directly.
    std::vector<std::pair<int64_t, double>> points;
    for (const auto& [day, totals] : progress.days)
        if (!totals.speeds.empty()) points.push_back({day, median_of(totals.speeds)});
    // Returns before an axis is worked out, so the code below can count on at least one point.
    if (points.empty()) return "<p>" + e(tr("No speed was shown in this practice.")) + "</p>\n";
    const int step = 40, left = 48, top = 24, plot = 160;
    const int width = std::max(360, left + static_cast<int>(points.size()) * step + 24), height = top + plot + 40;
    double fastest = 0;
    for (const auto& point : points) fastest = std::max(fastest, point.second);
    // The margin of 5% keeps the highest point and the number above it off the top edge. A fastest
    // of 80 would give a step of 20 and sit right at the top; with the margin, 84 gives a step of
    // 50 and an axis up to 200.
    const double speed_step = axis_step(fastest * 1.05);
    const double top_speed = speed_step * 4;
    std::string svg = svg_open(width, height, tr("Achieved speed over the days"));
    for (int tick = 0; tick <= 4; ++tick) {
        const double y = top + plot - plot * tick / 4.0;
        svg += formatted("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y,
                         width - 8, y);
        svg += text_at(left - 6, y + 4, formatted("%g", speed_step * tick), "end");
    }
    std::string line;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The middle of the point's own 40 wide column, the same x for its circle, both labels and
        // the line.
        const double x = left + static_cast<double>(i) * step + step / 2.0;
        const double y = top + plot - plot * points[i].second / top_speed;
        // Gathers the points as "x,y" pairs with a blank between them, the form the polyline
        // takes.
        line += formatted("%s%.1f,%.1f", i == 0 ? "" : " ", x, y);
        svg += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"#c1574a\">", x, y) + "<title>" +
               e(format_day(points[i].first) + ": " + formatted("%.1f", points[i].second)) + "</title></circle>\n";
        svg += text_at(x, y - 8, formatted("%.1f", points[i].second), "middle");
        svg += text_at(x, top + plot + 14, format_day(points[i].first).substr(5), "middle");
        // The day came from progress.days above, so at() finds it.
        rows.push_back({format_day(points[i].first), formatted("%.1f", points[i].second),
                        std::to_string(progress.days.at(points[i].first).speeds.size())});
    }
    // Can be drawn only now that all points are known, and so lies over the circles. Without fill
    // "none" the area the line encloses would be painted. A single day has no line to show, only
    // its circle.
    svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#c1574a\" stroke-width=\"2\"/>\n";
    svg += text_at(4, top - 4, tr("CPM"));
    svg += "</svg>\n";
    return svg + number_table({tr("day"), tr("CPM"), tr("items")}, rows);
}

// Sent (rows) against answered (columns): the right answers on the
// diagonal in green, the confusions in red, darker for more.
std::string confusion_picture(const Progress& progress) {
    // The columns are the characters that were sent together with those given as wrong answers, so
    // each sent character has its place on the diagonal even if it was never answered.
    std::set<std::string> answered_set;
    for (const auto& [character, answers] : progress.characters) answered_set.insert(character);
    bool none_column = false;
    // An empty second half of the pair means no answer. It is kept out of the set, where it would
    // sort first, and added below as the last column.
    for (const auto& [pair, count] : progress.confusions) {
        if (pair.second.empty()) none_column = true;
        else answered_set.insert(pair.second);
    }
    std::vector<std::string> columns(answered_set.begin(), answered_set.end());
    if (none_column) columns.push_back("");
    std::vector<std::string> sent;
    for (const auto& [character, answers] : progress.characters) sent.push_back(character);
    const int cell = 22, left = 36, top = 36;
    const int width = left + static_cast<int>(columns.size()) * cell + 16;
    const int height = top + static_cast<int>(sent.size()) * cell + 12;
    // The darkest red belongs to the commonest confusion. Right answers are left out of this
    // scale, as they would usually be far more and make the confusions pale.
    int most = 1;
    for (const auto& [pair, count] : progress.confusions) most = std::max(most, count);
    std::string svg = svg_open(width, height, tr("Confusion matrix"));
    svg += text_at(left, 12, tr("answered") + std::string(" →"));
    for (std::size_t c = 0; c < columns.size(); ++c)
        svg += text_at(left + c * cell + cell / 2.0, top - 6, columns[c].empty() ? "—" : columns[c], "middle",
                       " font-family=\"monospace\" font-weight=\"bold\"");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < sent.size(); ++r) {
        const double y = top + static_cast<double>(r) * cell;
        svg += text_at(left - 8, y + 15, sent[r], "end", " font-family=\"monospace\" font-weight=\"bold\"");
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const double x = left + static_cast<double>(c) * cell;
            int count = 0;
            std::string fill = "#f6f6f6";
            // The diagonal is counted from the right answers and the other cells from the
            // confusions. A character never answered rightly keeps the grey of an empty cell.
            if (columns[c] == sent[r]) {
                count = progress.characters.at(sent[r]).right;
                if (count > 0) fill = "hsl(120,45%,75%)";
            } else if (const auto found = progress.confusions.find({sent[r], columns[c]});
                       found != progress.confusions.end()) {
                count = found->second;
                // Lightness falls from near 90% to 50%: with 8 as the most, a count of 2 gives 80%
                // and a count of 8 gives 50%.
                fill = formatted("hsl(0,70%%,%d%%)", 90 - 40 * count / most);
                // Only confusions go into the table; the right answers are seen on the diagonal
                // alone.
                rows.push_back({sent[r], columns[c].empty() ? std::string(tr("(no answer)")) : columns[c],
                                std::to_string(count)});
            }
            svg += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"#fff\"/>\n",
                             x, y, cell, cell, fill.c_str());
            if (count > 0) svg += text_at(x + cell / 2.0, y + 15, std::to_string(count), "middle");
        }
    }
    svg += "</svg>\n";
    // The counts are text by now, so they are compared as numbers, or "9" would come before "10".
    // The stable sort keeps equal counts in the order of the picture's rows.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return std::stoi(a[2]) > std::stoi(b[2]); });
    return svg + number_table({tr("sent"), tr("answered"), tr("times")}, rows);
}

std::string change_table(const Progress& progress) {
    std::string out = "<p>" + e(period_heading(progress)) + "</p>\n<table class=\"change\">\n<tr><th></th><th>" +
                      e(tr("these 7 days")) + "</th><th>" + e(tr("the 7 before")) + "</th></tr>\n";
    // Reads three cells of each row, in the order of the header: what is compared, these 7 days,
    // the 7 before.
    for (const auto& row : change_rows(progress))
        out += "<tr><td>" + e(row[0]) + "</td><td>" + e(row[1]) + "</td><td>" + e(row[2]) + "</td></tr>\n";
    return out + "</table>\n";
}

// Only the title is escaped; `body` must be finished markup.
std::string section(const std::string& title, const std::string& body) {
    return "<section>\n<h2>" + e(title) + "</h2>\n" + body + "</section>\n";
}

}  // namespace

// Works in one pass, so the ampersands it writes are not escaped a second time. Bytes of
// characters outside ASCII match none of the cases and go through unchanged. Both quotes are
// covered because the result is also used inside attributes, such as the label of a picture.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string progress_page(const ReportSource& source, const Progress& progress, const FolderState& state) {
    const std::string title = formatted(tr("Practice in %s"), source.folder.c_str());
    // The page's language is the catalog's: "en" translated is its own code.
    std::string page = std::string("<!DOCTYPE html>\n<html lang=\"") + e(tr("en")) +
                       "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + e("taprix-stats: " + title) +
                       "</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 24px; color: #222; background: #fff; max-width: 1100px; }\n"
                       "h1 { font-size: 22px; } h2 { font-size: 17px; margin: 28px 0 8px; }\n"
                       "svg { display: block; max-width: 100%; height: auto; }\n"
                       "svg text { font-family: sans-serif; font-size: 12px; fill: #333; }\n"
                       "table { border-collapse: collapse; margin: 6px 0; }\n"
                       "th, td { padding: 2px 10px; text-align: right; border-bottom: 1px solid #eee; }\n"
                       "th:first-child, td:first-child { text-align: left; }\n"
                       "summary { color: #666; cursor: pointer; font-size: 13px; }\n"
                       "</style>\n</head>\n<body>\n<h1>" +
                       e(title) + "</h1>\n";
    // Three outcomes are told apart: no record at all, a record with nothing for this choice, and
    // practice to show.
    if (!source.record_found) {
        page += "<p>" + e(formatted(tr("No practice record (%s): taprix writes one as you practise."),
                                    source.record.c_str())) +
                "</p>\n";
    } else if (progress.items == 0) {
        page += "<p>" + e(formatted(tr("No practice in the record %s for this choice."), source.record.c_str())) +
                "</p>\n";
    } else {
        // The first and last day are dereferenced only in this branch, after the count of items
        // was found not to be 0.
        page += "<p>" +
                e(formatted(tr("Record %s: %d items, %s to %s"), source.record.c_str(), progress.items,
                            format_day(*progress.first_day).c_str(), format_day(*progress.last_day).c_str())) +
                "</p>\n";
        page += section(tr("Practice time by day"), practice_picture(progress));
        // The pictures by character need answers to single characters; practice without them still
        // gets its times and speeds.
        if (!progress.characters.empty()) {
            page += section(tr("Answer time per character over the weeks (median of the right answers, ms)"),
                            answer_time_picture(progress));
            page += section(tr("Percent right per character, the weakest first"), right_picture(progress));
        }
        // Not conditional, as speed_picture puts a sentence in place of the picture when there are
        // no speeds.
        page += section(tr("Achieved speed over the days (the median of the speeds shown)"), speed_picture(progress));
        if (!progress.characters.empty())
            page += section(tr("Confusion matrix: sent (rows) and answered (columns)"), confusion_picture(progress));
        page += section(tr("Since a week ago"), change_table(progress));
    }
    // These two lines come from the folder's state and not from the record, so they are shown even
    // when there is no record or no practice in it.
    page += "<p>" + e(tr("Weak characters (TAPRIX.NIG):")) + " " + e(weak_list_text(state)) + "</p>\n";
    page += "<p>" + e(tr("Words given since the last clearing (TAPRIX.CHK):")) + " " + e(words_given_text(state)) +
            "</p>\n";
    return page + "</body>\n</html>\n";
}

}  // namespace taprix
