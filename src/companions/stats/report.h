// taprix-stats in the terminal: tables with bars, in the learner's language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companions/stats/progress.h"
#include "core/records.h"

namespace taprix {

// What the practice folder holds besides the record.
struct FolderState {
    std::optional<WeakCharList> weak_chars;  // TAPRIX.NIG, when there
    std::optional<int> words_given;          // TAPRIX.CHK's flags of 1, when there
    std::optional<int> word_count;           // the words of TAPRIX.DT, when there
};

struct ReportSource {
    std::string folder;        // as the learner named it
    std::string record;        // the record's path
    bool record_found = false;
    int damaged_lines = 0;
    bool torn_tail = false;
};

// The report; `unicode_bars`: bars of eighth blocks, else of #.
std::string terminal_report(const ReportSource& source, const Progress& progress, const FolderState& state,
                            bool unicode_bars);

// A bar of `width` cells at most for value against the largest.
std::string bar(double value, double largest, int width, bool unicode);
// What the report and the page both say: the two weeks compared (a heading
// and a row for each figure), the weak characters and the words given.
std::string period_heading(const Progress& progress);
std::vector<std::vector<std::string>> change_rows(const Progress& progress);
std::string weak_list_text(const FolderState& state);
std::string words_given_text(const FolderState& state);
// "1240 ms"; "58%" ("-" of nothing).
std::string milliseconds(int64_t ms);
std::string percent(int part, int whole);

// The weak characters with misses, the most missed first (ties in list order).
std::vector<std::pair<char, int>> weak_characters(const WeakCharList& list);

}  // namespace taprix
