// Keys a sound output along a pattern with precise timing and compares what
// was recorded with what was commanded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "support/wav_reader.h"

namespace taprix::testing {

// Key-down / key-up lengths in units, starting with a key-down, for a text
// of letters and blanks (letters gap 3 units, words 7, as sounded).
std::vector<int> morse_pattern(std::string_view text);

// Sounds the pattern (on, off, on, ...) from `start_ns`: sleeps to just
// before each edge and spins to it. Returns the monotonic stamp of each call.
std::vector<double> key_pattern(SoundOutput& sound, const std::vector<int>& units, int64_t unit_ns, int64_t start_ns);

struct EdgeErrors {
    bool matched = false;     // as many marks as commanded
    int count = 0;            // marks and gaps compared
    double mean_samples = 0;  // measured minus commanded length, in samples of the nominal rate
    double rms_samples = 0;
    double max_samples = 0;   // largest magnitude
    double rate_ppm = 0;      // the recording's sample clock against the stamps' clock
};

// Every mark and every gap between marks, measured against the distances
// between the commanded stamps. The recording's samples are converted to time
// at the nominal rate (right for a sink paced by the stamps' own clock), or
// with fit_rate at the rate that best fits all edges (for a device whose clock
// runs a little off); rate_ppm is that best rate either way.
EdgeErrors compare_edges(const std::vector<SoundRun>& marks, const std::vector<double>& stamps, int sample_rate,
                         bool fit_rate = false);

}  // namespace taprix::testing
