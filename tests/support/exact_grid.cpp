/*
 * Measures how far a recording strays from its expected Morse timing and how far the keying log
 * strays from the recording. A caller trims the recording to its marks, compares the runs with the
 * expected units, and can compare the log's edges with the same runs. Both checks fail the running
 * test themselves and also return their findings, so that the caller can report restarts and
 * stretches that were not judged.
 */
#include "support/exact_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/outputs.h"
#include "platform/tone_renderer.h"

namespace taprix::testing {

std::vector<SoundRun> runs_from_first_mark(const std::vector<int16_t>& samples) {
    std::vector<SoundRun> runs;
    // Silence before the first mark is skipped; after it everything is kept. Gap, mark, gap, mark,
    // gap becomes mark, gap, mark, and a recording without marks gives an empty list.
    for (const SoundRun& run : find_runs(samples))
        if (run.mark || !runs.empty()) runs.push_back(run);
    if (!runs.empty() && !runs.back().mark) runs.pop_back();
    return runs;
}

int64_t wav_late_limit_ns() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "taprix-late-limit-probe.wav";
    std::string error;
    std::unique_ptr<SoundOutput> wav = open_wav_sound(path.string(), WaveShape::square, 8, error);
    EXPECT_NE(wav, nullptr) << error;
    const int64_t limit = wav ? wav->late_limit_ns() : 0;
    // Closed before the removal, since some systems refuse to delete an open file. A failed
    // removal is ignored, as the limit is already known.
    if (wav) wav->close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return limit;
}

std::string GridCheck::restart_text() const {
    if (restarts.empty()) return "none";
    std::string text;
    for (const Restart& restart : restarts) {
        char late[32];
        std::snprintf(late, sizeof late, " (%.1f ms late)", restart.late_ms);
        text += (text.empty() ? "stretch " : ", stretch ") + std::to_string(restart.stretch) + late;
    }
    return text;
}

GridCheck check_runs_on_the_grid(const std::vector<SoundRun>& runs, const std::vector<int>& expected,
                                 int64_t unit_samples, int sample_rate, int64_t late_limit_ns,
                                 int64_t machine_late_ns) {
    GridCheck check;
    EXPECT_EQ(runs.size(), expected.size());
    // Returns with worst_samples still -1, because the loop below indexes both lists by the same
    // i.
    if (runs.size() != expected.size()) return check;
    // Each edge lies on its own sample, so the length of a stretch that
    // starts afresh is known to a sample either way.
    const double late_limit_samples = static_cast<double>(late_limit_ns) * sample_rate / 1e9 - 1;
    const double held_samples = static_cast<double>(machine_late_ns) * sample_rate / 1e9 + 1;
    // Negative when the hold-up is below the margin, and then no stretch is excused. A hold-up of
    // 3 ms at 8000 samples a second excuses up to 16 samples.
    const double late_post_samples = static_cast<double>(machine_late_ns - PostMarginNs) * sample_rate / 1e9;
    check.worst_samples = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].mark, i % 2 == 0) << "run " << i;
        const int64_t error = runs[i].length - expected[i] * unit_samples;
        const bool after_restart = !check.restarts.empty() && check.restarts.back().stretch + 1 == i;
        // Tested first, so a restart never enters worst_samples. At 8000 samples a second and a 50
        // ms limit the bound is 399 samples: 460 too many is a restart, 57.5 ms late.
        if (static_cast<double>(error) > late_limit_samples) {
            check.restarts.push_back({i, static_cast<double>(error) * 1000 / sample_rate});
            continue;
        }
        if (after_restart && error >= -1 && static_cast<double>(error) <= held_samples) continue;
        // Taken either way, since one late edge lengthens the stretch before it and shortens the
        // one after.
        if (std::abs(error) > 1 && static_cast<double>(std::abs(error)) <= late_post_samples) {
            ++check.late_edges;
            continue;
        }
        check.worst_samples = std::max(check.worst_samples, std::abs(error));
        EXPECT_LE(std::abs(error), 1) << "recording, stretch " << i << " of " << expected[i] << " units is off by "
                                      << error << " samples: no restart of the schedule (beyond "
                                      << late_limit_ns / 1e6 << " ms late) explains it";
    }
    return check;
}

LogCheck check_log_against_runs(const std::vector<double>& edges, const std::vector<SoundRun>& runs,
                                int sample_rate, double tolerance_ms, double machine_late_ms, double judgeable_ms) {
    LogCheck check;
    // Edges enclose the stretches, so 3 runs need 4 edges.
    EXPECT_EQ(edges.size(), runs.size() + 1);
    if (edges.size() != runs.size() + 1) return check;
    std::vector<double> errors_ms;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const double recorded_ms = static_cast<double>(runs[i].length) * 1000 / sample_rate;
        // Edges are in seconds, the errors in milliseconds; a positive error means the log's
        // stretch is the longer one.
        errors_ms.push_back((edges[i + 1] - edges[i]) * 1000 - recorded_ms);
        check.worst_ms = std::max(check.worst_ms, std::fabs(errors_ms.back()));
        if (std::fabs(errors_ms.back()) > tolerance_ms) ++check.beyond_tolerance;
    }
    if (check.beyond_tolerance == 0) return check;
    // Never stricter than the tolerance. With a tolerance of 5, a hold-up of 12 and a judgeable
    // limit of 20, an error of 9 passes; a hold-up of 25 leaves the log unjudged.
    const double bound_ms = std::max(tolerance_ms, machine_late_ms);
    if (bound_ms >= judgeable_ms) {
        check.judged = false;
        return check;
    }
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_LE(std::fabs(errors_ms[i]), bound_ms)
            << "keying log, stretch " << i << " is off the recording's "
            << static_cast<double>(runs[i].length) * 1000 / sample_rate << " ms by " << errors_ms[i] << " ms";
    return check;
}

}  // namespace taprix::testing
