// Checks a sounding against its exact grid of Morse units: every run of a
// recording to the sample, every stretch of the keying log to a bound.
#pragma once

#include <cstdint>
#include <vector>

#include "support/wav_reader.h"

namespace taprix::testing {

// The runs of a recording from its first mark to its last.
std::vector<SoundRun> runs_from_first_mark(const std::vector<int16_t>& samples);
// Each run (mark first) within one sample of expected[i] units; the worst
// error in samples, -1 when there are not as many runs.
int64_t check_runs_on_the_grid(const std::vector<SoundRun>& runs, const std::vector<int>& expected,
                               int64_t unit_samples);
// Each stretch between the keying log's edges within bound_ms of expected[i]
// units; the worst error in ms, -1 when there are not as many stretches.
double check_log_on_the_grid(const std::vector<double>& edges, const std::vector<int>& expected,
                             double unit_seconds, double bound_ms);

}  // namespace taprix::testing
