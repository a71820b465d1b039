/*
 * Boils the items of the practice record down to one Progress. gather_progress filters them, finds
 * the last day practised and then adds each kept item to its day, its week and, if recent enough,
 * one of two seven-day periods; judged answers also go to their character. Medians, the percentile
 * and the two orderings are worked out later from the lists stored there, without changing them.
 */
#include "companions/stats/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace taprix {

namespace {

// The result lies in 0..b-1 for a positive b even when a is negative, where plain % would give -1
// for -1 % 7; week_of needs this for days before 1970.
int64_t floor_mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

void add_item(PracticeTotals& totals, const RecordItem& item) {
    ++totals.items;
    // The item's own length wins over its sounding time; with neither, the item still counts but
    // adds no time.
    totals.practice_ms += item.item_ms ? *item.item_ms : item.sound_ms ? *item.sound_ms : 0;
    if (item.characters) totals.characters += *item.characters;
    if (!item.speed.empty()) {
        char* end = nullptr;
        const double speed = std::strtod(item.speed.c_str(), &end);
        // Text without a leading number leaves end at the start and is dropped. "inf" and "nan"
        // parse but are refused, since a NaN would break the sorting in median_of.
        if (end != item.speed.c_str() && std::isfinite(speed)) totals.speeds.push_back(speed);
    }
}

// An answer of the check: judged right or wrong (a stop with Space is none).
bool is_answer(const RecordItem& item) {
    return item.drill == DrillNames[2] && (item.end == "answer" || item.end == "timeout") && !item.text.empty();
}

void add_answer(PeriodSummary& period, const RecordItem& item) {
    ++period.answers;
    if (item.right == "y") {
        ++period.right;
        // A right answer without a time still counts as right, so right_ms can be shorter than
        // right.
        if (item.answer_ms) period.right_ms.push_back(*item.answer_ms);
    }
}

}  // namespace

int CharacterAnswers::percent_right() const {
    return answers == 0 ? 0 : static_cast<int>(std::lround(100.0 * right / answers));
}

// Day 0 is a Thursday, three days after its Monday: floor_mod(3, 7) is 3, giving -3. Day 4, a
// Monday, gives floor_mod(7, 7) = 0 and stays 4.
int64_t week_of(int64_t day) { return day - floor_mod(day + 3, 7); }

int64_t median_of(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return static_cast<int64_t>(std::llround((static_cast<double>(values[middle - 1]) + values[middle]) / 2.0));
}

int64_t percentile_90(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The rank counts from 1: 11 values give ceil(9.9) = 10, so the tenth smallest, at index 9.
    const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

Progress gather_progress(const std::vector<RecordItem>& items, const ProgressFilter& filter) {
    Progress progress;
    // Two passes are needed, as the periods hang on the last kept day, which is known only after
    // all items are filtered. The pointers stay valid because items is not changed meanwhile.
    std::vector<const RecordItem*> kept;
    for (const RecordItem& item : items) {
        const int64_t day = local_day(item.time);
        if (filter.since_day && day < *filter.since_day) continue;
        if (filter.drill != 0 && drill_number(item.drill) != filter.drill) continue;
        kept.push_back(&item);
        if (!progress.first_day || day < *progress.first_day) progress.first_day = day;
        if (!progress.last_day || day > *progress.last_day) progress.last_day = day;
    }
    if (!progress.last_day) return progress;
    const int64_t last = *progress.last_day;
    // The periods end on the last day practised under the filter, not today. With last = 100 they
    // are 94 to 100 and 87 to 93.
    progress.this_week.first_day = last - 6;
    progress.this_week.last_day = last;
    progress.week_before.first_day = last - 13;
    progress.week_before.last_day = last - 7;
    for (const RecordItem* item : kept) {
        ++progress.items;
        const int64_t day = local_day(item->time);
        add_item(progress.days[day], *item);
        add_item(progress.weeks[week_of(day)], *item);
        PeriodSummary* period = day >= progress.this_week.first_day     ? &progress.this_week
                                : day >= progress.week_before.first_day ? &progress.week_before
                                                                        : nullptr;
        if (period) add_item(period->totals, *item);
        if (!is_answer(*item)) continue;
        if (period) add_answer(*period, *item);
        // The entry is made at the first answer, so a character in the map has at least one;
        // weakest_first relies on that.
        CharacterAnswers& answers = progress.characters[item->text];
        ++answers.answers;
        if (item->right == "y") {
            ++answers.right;
            if (item->answer_ms) {
                answers.right_ms.push_back(*item->answer_ms);
                answers.right_ms_by_week[week_of(day)].push_back(*item->answer_ms);
            }
        } else {
            ++progress.confusions[{item->text, item->answer}];
        }
    }
    return progress;
}

std::vector<std::string> slowest_first(const Progress& progress) {
    std::vector<std::string> order;
    for (const auto& [character, answers] : progress.characters) order.push_back(character);
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto& x = progress.characters.at(a);
        const auto& y = progress.characters.at(b);
        // Characters never answered right have no time: they come last.
        if (x.right_ms.empty() != y.right_ms.empty()) return y.right_ms.empty();
        // median_of sorts its own copy, so the stored times keep their order.
        return median_of(x.right_ms) > median_of(y.right_ms);
    });
    return order;
}

std::vector<std::string> weakest_first(const Progress& progress) {
    std::vector<std::string> order;
    for (const auto& [character, answers] : progress.characters) order.push_back(character);
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto& x = progress.characters.at(a);
        const auto& y = progress.characters.at(b);
        // Exact shares, not the rounded percents: 2 of 3 is weaker than 7 of 10.
        return static_cast<int64_t>(x.right) * y.answers < static_cast<int64_t>(y.right) * x.answers;
    });
    return order;
}

std::string clock_duration(int64_t ms) {
    // Rounding comes before the split, so 59500 ms carries over to 0:01:00 and not 0:00:60. Hours
    // are not capped at a day.
    const int64_t seconds = (ms + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace taprix
