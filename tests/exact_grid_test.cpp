// The judgement of the timing tests: a sounding's stretches against the exact
// grid by the program's restart rule, on recordings made up for the purpose.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exact_grid.h"

namespace taprix {

namespace {

constexpr int Rate = 48000;
constexpr int64_t Unit = 1920;  // 40 ms
constexpr int64_t LateLimitNs = 46'500'000;  // 2232 samples
constexpr int64_t AfterRestartNs = 1'000'000;  // 48 samples
const std::vector<int> Expected = {1, 1, 3, 3, 1};

// The runs of `Expected`, stretch i longer by extra[i] samples.
std::vector<testing::SoundRun> runs_with(const std::vector<int64_t>& extra) {
    std::vector<testing::SoundRun> runs;
    int64_t at = 0;
    for (std::size_t i = 0; i < Expected.size(); ++i) {
        const int64_t length = Expected[i] * Unit + extra[i];
        runs.push_back({i % 2 == 0, at, length});
        at += length;
    }
    return runs;
}

testing::GridCheck check(const std::vector<int64_t>& extra) {
    return testing::check_runs_on_the_grid(runs_with(extra), Expected, Unit, Rate, LateLimitNs, AfterRestartNs);
}

}  // namespace

TEST(ExactGrid, OnlyARestartBeyondTheLateLimitLengthensAStretch) {
    const struct {
        const char* what;
        std::vector<int64_t> extra;
        std::size_t restarts;
    } passing[] = {
        {"every stretch exact to a sample", {0, 1, -1, 0, 1}, 0},
        {"a stall of 75 ms", {0, 0, 3612, 0, 0}, 1},
        {"a late edge, the next wait a moment later", {0, 3612, 40, 0, 0}, 1},
        {"two stalls", {2300, 0, 0, 5000, 0}, 2},
    };
    for (const auto& c : passing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.extra).restarts.size(), c.restarts);
    }
    const struct {
        const char* what;
        std::vector<int64_t> extra;
    } failing[] = {
        {"two samples long", {0, 0, 2, 0, 0}},
        {"longer, but within the late limit", {0, 0, 2000, 0, 0}},
        {"shorter", {0, 0, -3612, 0, 0}},
        {"longer by more than a moment after a restart", {0, 3612, 100, 0, 0}},
        {"a moment longer without a restart", {0, 0, 40, 0, 0}},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        EXPECT_NONFATAL_FAILURE(check(c.extra), "no restart of the schedule");
    }
    // Two samples off where the machine held a thread back 10 ms: an edge
    // may have come late to the output, which cannot be told from a fault.
    const auto held = testing::check_runs_on_the_grid(runs_with({0, 0, 2, -2, 0}), Expected, Unit, Rate,
                                                      LateLimitNs, 10'000'000);
    EXPECT_EQ(held.late_edges, 2u);
    EXPECT_TRUE(held.restarts.empty());
}

// The keying line shows a restart where the recording does; a stretch the
// recording alone lengthens is the output's fault.
TEST(ExactGrid, TheKeyingLogFollowsTheRecordingsRestarts) {
    const std::vector<testing::SoundRun> runs = runs_with({0, 0, 3612, 0, 0});
    std::vector<double> followed = {0};
    for (const int64_t length : {1920, 1920, 9372, 5760, 1920})
        followed.push_back(followed.back() + static_cast<double>(length) / Rate + 0.0004);
    EXPECT_LT(testing::check_log_against_runs(followed, runs, Rate, 1.0, 0, 20).worst_ms, 0.5);
    std::vector<double> on_the_grid = {0};
    for (const int units : Expected) on_the_grid.push_back(on_the_grid.back() + units * 0.040);
    EXPECT_NONFATAL_FAILURE(testing::check_log_against_runs(on_the_grid, runs, Rate, 1.0, 5.0, 20),
                            "keying log, stretch 2");
    // The last edge 8 ms late where the machine held threads back 10 ms: the
    // machine's; held back 30 ms, beyond half a unit, nothing can be told.
    std::vector<double> late = followed;
    late.back() += 0.008;
    EXPECT_TRUE(testing::check_log_against_runs(late, runs, Rate, 1.0, 10, 20).judged);
    EXPECT_NONFATAL_FAILURE(testing::check_log_against_runs(late, runs, Rate, 1.0, 5, 20), "keying log, stretch 4");
    EXPECT_FALSE(testing::check_log_against_runs(late, runs, Rate, 1.0, 30, 20).judged);
}

}  // namespace taprix
