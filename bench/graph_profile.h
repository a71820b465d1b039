// PipeWire's own profiler (pw-profiler, beside the daemon's profiler
// module) on the benchmark's private PipeWire: for every graph cycle, when
// the driver started it and whether each stream finished its part before
// the next one. It tells apart a hole of whole cycles in what the sink
// played that our stream made (it did not finish its cycle) from one the
// graph made (its driver was held, then ran the missed cycles back to back,
// too close for any stream) and one the recording made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace taprix::bench {

struct GraphNodeCycles {
    std::string name;
    int64_t cycles = 0;      // cycles it was part of
    int64_t unfinished = 0;  // not finished when the next cycle started
    int64_t unfinished_on_time = 0;  // of those, in a cycle the driver started on time (ours to answer for)
    int64_t latest_finish_us = 0;    // the latest it finished, after the cycle's start
};

struct GraphProfileSummary {
    std::string problem;  // no profile could be taken
    int64_t cycles = 0;
    // Cycles the driver started more than 1.3 or less than 0.7 cycles after
    // the one before: held, or running the cycles it missed back to back.
    int64_t driver_off_time = 0;
    std::vector<GraphNodeCycles> nodes;
    std::string text() const;
};

class GraphProfile {
public:
    // Attaches to the PipeWire whose socket is in `runtime_folder`; its log goes to `folder`.
    GraphProfile(const std::string& runtime_folder, const std::filesystem::path& folder);
    ~GraphProfile();
    GraphProfile(const GraphProfile&) = delete;
    GraphProfile& operator=(const GraphProfile&) = delete;
    GraphProfileSummary finish();

private:
    void stop();
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace taprix::bench
