// taprix-stats: the practice folder's record, TAPRIX.NIG and TAPRIX.CHK as
// progress in the terminal, or as a page of pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace taprix {

struct StatsOptions {
    std::string folder = ".";
    std::optional<int64_t> since_day;
    int drill = 0;        // 1..7, 0 for all
    std::string html;     // the page's file ("-" standard output); "" for the terminal
    std::string record;   // the record named by the learner
};

inline constexpr const char* StatsCommand = "taprix-stats";

// The options of the command line (without the command's own name). Help is
// printed and ends the command with status 0; an argument that cannot be
// used ends it with status 2 (refuse_arguments).
StatsOptions parse_stats_arguments(const std::vector<std::string>& arguments);
std::string stats_usage();

// Reads the files and makes the report (or the page, written to its file).
// Returns the exit status; `out` is for the standard output, `error` (one
// line, or nothing) for the standard error.
int make_stats(const StatsOptions& options, bool unicode_bars, std::string& out, std::string& error);

}  // namespace taprix
