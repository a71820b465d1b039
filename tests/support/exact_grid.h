// Checks a sounding against its exact grid of Morse units, by the program's
// own rule: each wait ends at its deadline, so every stretch of the recording
// lasts its units to the sample, except where the program fell more than the
// sound output's late limit behind. There the schedule started afresh from
// that moment, so the stretch is longer than its units by more than the
// limit, and the grid goes on from its end. The keying log is written when
// its time has come: it follows the recording's stretches (restarts and all)
// to within how late the machine woke the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_reader.h"

namespace taprix::testing {

// The runs of a recording from its first mark to its last.
std::vector<SoundRun> runs_from_first_mark(const std::vector<int16_t>& samples);

// The late limit of the WAV output (TAPRIX_AUDIO=wav:), asked of the output
// itself: beyond it the program starts its schedule afresh.
int64_t wav_late_limit_ns();

struct GridCheck {
    struct Restart {
        std::size_t stretch = 0;
        double late_ms = 0;  // how much longer than its units
    };
    int64_t worst_samples = -1;     // of the stretches on the grid; -1 when there are not as many runs
    std::vector<Restart> restarts;  // where the schedule started afresh
    std::size_t late_edges = 0;     // stretches that an edge posted late may have moved: not judged
    std::string restart_text() const;  // "none", or "stretch 39 (75.3 ms late)" and so on
};

// Each run (mark first) within one sample of expected[i] units, or, where
// the schedule started afresh, longer by more than late_limit_ns. The program
// takes an edge's time and then hands it to the output: a machine that held
// it back between the two beyond what the output keeps in hand (at least
// PostMarginNs) may have made the edge late, so with `machine_late_ns` (the
// longest the machine held a thread back meanwhile) beyond that, a stretch
// off by no more than the hold-up is counted as not judged (late_edges)
// rather than failed. The stretch after a restart may be longer by up to the
// hold-up as well: when an edge itself came late, it is placed where the
// program was, and the schedule starts afresh at the program's next wait, a
// moment later. Fails the test (EXPECT) on every stretch that follows none of this.
inline constexpr int64_t PostMarginNs = 1'000'000;
GridCheck check_runs_on_the_grid(const std::vector<SoundRun>& runs, const std::vector<int>& expected,
                                 int64_t unit_samples, int sample_rate, int64_t late_limit_ns,
                                 int64_t machine_late_ns);

// The keying log against the recording: each stretch between its edges as
// long as the recording's (so a restart shows in both, at the same place),
// within `tolerance_ms`. A stretch beyond it may be the machine's doing:
// then it is held to `machine_late_ms` (the worst wake-up of a sleeping
// thread meanwhile), if that is below `judgeable_ms`; beyond that the log is
// not judged. Fails the test (EXPECT) on every stretch outside its bound.
struct LogCheck {
    bool judged = true;
    double worst_ms = -1;              // -1 when there are not as many stretches
    std::size_t beyond_tolerance = 0;  // stretches off by more than the tolerance
};
LogCheck check_log_against_runs(const std::vector<double>& edges, const std::vector<SoundRun>& runs,
                                int sample_rate, double tolerance_ms, double machine_late_ms, double judgeable_ms);

}  // namespace taprix::testing
