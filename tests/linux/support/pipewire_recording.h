// What a PipeWire sink plays, sample by sample on the graph's own count: a
// capture stream of PipeWire's own on the sink's monitor, its data thread at
// a real-time priority, each cycle's samples put at the graph's position of
// that cycle. A recorder through the pulse server (parec) runs on that
// server's ordinary thread and, on a loaded machine, loses stretches of the
// recording without a sign, which shows as a fault of the player.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taprix::testing {

struct GraphRecording {
    std::vector<int16_t> samples;  // mono; a cycle that was not captured is silence
    // Monotonic time at which the first sample played on the graph's clock
    // (a null sink's driver keeps the monotonic clock, at the nominal rate).
    double first_ns = 0;
    int64_t lost_cycles = 0;       // cycles whose samples did not reach the recording
    std::string problem;           // the recording could not be made
};

class PipeWireRecording {
public:
    // Records the monitor of sink `sink` of the PipeWire whose socket is in
    // XDG_RUNTIME_DIR `runtime_folder`, at 48000 Hz mono, from now on.
    PipeWireRecording(const std::string& runtime_folder, const std::string& sink, int max_seconds = 120);
    ~PipeWireRecording();
    PipeWireRecording(const PipeWireRecording&) = delete;
    PipeWireRecording& operator=(const PipeWireRecording&) = delete;

    bool started() const;
    // Waits until the first samples have come (up to timeout).
    bool wait_for_data(int64_t timeout_ns);
    GraphRecording finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace taprix::testing
