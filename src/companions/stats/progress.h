// What taprix-stats shows, worked out from the practice record: practice by
// day and by week, the single-character check per character, the
// confusions, the achieved speed over the days, and the last seven days
// against the seven before.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/practice_record.h"

namespace taprix {

// Which items count: from a local day on, and of one drill (0: every one).
struct ProgressFilter {
    std::optional<int64_t> since_day;
    int drill = 0;
};

struct PracticeTotals {
    int64_t practice_ms = 0;  // each item from its start to its end (its sounding where that is not known)
    int items = 0;
    int64_t characters = 0;   // Morse characters heard
    std::vector<double> speeds;  // the achieved speeds shown
};

// The answers of the single-character check for one character.
struct CharacterAnswers {
    int answers = 0;  // judged: answered, or no answer within 5 s
    int right = 0;
    std::vector<int64_t> right_ms;  // the answer times of the right answers, in order
    std::map<int64_t, std::vector<int64_t>> right_ms_by_week;  // by the Monday of their week
    int percent_right() const;
};

// The last seven days of practice against the seven before them.
struct PeriodSummary {
    int64_t first_day = 0;
    int64_t last_day = 0;
    PracticeTotals totals;
    int answers = 0;
    int right = 0;
    std::vector<int64_t> right_ms;
};

struct Progress {
    int items = 0;
    std::optional<int64_t> first_day, last_day;
    std::map<int64_t, PracticeTotals> days;
    std::map<int64_t, PracticeTotals> weeks;  // by their Monday
    std::map<std::string, CharacterAnswers> characters;
    std::map<std::pair<std::string, std::string>, int> confusions;  // sent, answered ("" none): count
    PeriodSummary this_week, week_before;
};

Progress gather_progress(const std::vector<RecordItem>& items, const ProgressFilter& filter);

// The Monday of a day's week (days since 1970-01-01, a Thursday).
int64_t week_of(int64_t day);
// The middle value (the mean of the two middle ones, rounded), and the value
// that 90 % of them do not exceed (the nearest rank); 0 for none.
int64_t median_of(std::vector<int64_t> values);
int64_t percentile_90(std::vector<int64_t> values);
double median_of(std::vector<double> values);
// The characters in order: the slowest (median right answer time) first, and
// the weakest (percent right) first; ties in the character's order.
std::vector<std::string> slowest_first(const Progress& progress);
std::vector<std::string> weakest_first(const Progress& progress);
// "1:02:05"
std::string clock_duration(int64_t ms);

}  // namespace taprix
