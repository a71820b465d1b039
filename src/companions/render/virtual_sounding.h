// The program's engine on a virtual clock: send_text runs as fast as the
// processor allows, its edges stamped on the paced schedule in virtual time
// and rendered by the ToneRenderer of the program's WAV, so that the samples
// are the ones the program would write in real time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/outputs.h"

namespace taprix {

// Where the rendered samples go (16-bit mono at WavSampleRate).
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // False when they could not be written; nothing more is sent then.
    virtual bool write(const int16_t* samples, std::size_t count) = 0;
};

class RenderedSound;

// While one lives, the platform's clock, sound and console are the virtual
// ones (no keys, nothing shown, no keying line); it puts the silent ones
// back when it goes. One at a time.
class VirtualSounding {
public:
    VirtualSounding(const ToneStyle& style, int clock_family, SampleSink& sink);
    ~VirtualSounding();
    VirtualSounding(const VirtualSounding&) = delete;
    VirtualSounding& operator=(const VirtualSounding&) = delete;

    // Silence of this length (between items), rendered as it passes.
    void pause(int64_t duration_ns);
    // Renders what was sounded to its end, with `tail_ns` of silence after it.
    // False when the sink failed at any point.
    bool finish(int64_t tail_ns);
    // Virtual time since the start, and the samples written so far.
    int64_t now_ns() const;
    int64_t samples() const;

private:
    RenderedSound* sound_;  // owned by the platform while installed
};

}  // namespace taprix
