#include "support/exact_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace taprix::testing {

std::vector<SoundRun> runs_from_first_mark(const std::vector<int16_t>& samples) {
    std::vector<SoundRun> runs;
    for (const SoundRun& run : find_runs(samples))
        if (run.mark || !runs.empty()) runs.push_back(run);
    if (!runs.empty() && !runs.back().mark) runs.pop_back();
    return runs;
}

int64_t check_runs_on_the_grid(const std::vector<SoundRun>& runs, const std::vector<int>& expected,
                               int64_t unit_samples) {
    EXPECT_EQ(runs.size(), expected.size());
    if (runs.size() != expected.size()) return -1;
    int64_t worst = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].mark, i % 2 == 0) << "run " << i;
        const int64_t error = runs[i].length - expected[i] * unit_samples;
        worst = std::max(worst, std::abs(error));
        EXPECT_LE(std::abs(error), 1) << "recording, stretch " << i << " of " << expected[i] << " units is off by "
                                      << error << " samples";
    }
    return worst;
}

double check_log_on_the_grid(const std::vector<double>& edges, const std::vector<int>& expected,
                             double unit_seconds, double bound_ms) {
    EXPECT_EQ(edges.size(), expected.size() + 1);
    if (edges.size() != expected.size() + 1) return -1;
    double worst_ms = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double error_ms = (edges[i + 1] - edges[i] - expected[i] * unit_seconds) * 1000;
        worst_ms = std::max(worst_ms, std::fabs(error_ms));
        EXPECT_LE(std::fabs(error_ms), bound_ms)
            << "keying log, stretch " << i << " of " << expected[i] << " units is off by " << error_ms << " ms";
    }
    return worst_ms;
}

}  // namespace taprix::testing
