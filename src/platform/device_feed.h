// What a sound device output does around the tone renderer, whatever the
// system's audio interface: it anchors the renderer's samples to the device's
// play times and follows them, learns how far ahead the device asks for
// samples and sets the latency from it, raises the latency (between elements
// only) when an edge came too late, and at the end lets what was commanded
// play out before it goes silent. The system's output measures when the next
// sample plays and hands each buffer to fill().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/delay_clock.h"
#include "platform/device_sound.h"
#include "platform/tone_renderer.h"

namespace taprix {

class DeviceFeed {
public:
    DeviceFeed(int sample_rate, const ToneStyle& style, int clock_family, int frames_per_buffer);

    // ---- program thread ----
    void post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept {
        renderer_.post(kind, divisor, stamp_ns);
    }
    // Before the device starts: events are placed as late as anything seen.
    void begin_warm_up() noexcept;
    // While the device plays silence: waits until the mapping from stamps to
    // samples has settled (a start often stalls for a second) and a few more
    // buffers have come, then sets the latency. False when the device never
    // asked for a sample.
    bool finish_warm_up() noexcept;
    // What the device has not yet asked for when an event is made.
    int64_t late_limit_ns() const noexcept;
    // Tone off, what was commanded played out (the latency and a few buffers,
    // no more), then silent.
    void play_out() noexcept;
    void silence() noexcept { renderer_.silence(); }
    // Ctrl-Z: silent from the next sample the device asks for (what it holds
    // already plays), and sounding again after the continue. The device stood
    // still while stopped, so release() has the next buffer mapped afresh.
    // Async-signal-safe.
    void hold() noexcept { renderer_.hold(monotonic_ns(), false); }
    void release() noexcept { remap_.store(true, std::memory_order_release); }
    // A new stream (the device opened again): unmapped and unsettled until it plays.
    void restart_mapping() noexcept {
        anchored_ = false;
        renderer_.anchor(monotonic_ns());
    }
    void report(DeviceSoundReport& report) const;
    void set_device_name(std::string name) { device_name_ = std::move(name); }
    int sample_rate() const noexcept { return renderer_.sample_rate(); }
    // How far ahead of its play time the device asked for a sample, at most.
    int64_t render_ahead_ns() const noexcept { return max_ahead_ns_.load(std::memory_order_relaxed); }

    // ---- audio thread ----
    // Renders one buffer whose first sample plays at play_ns (monotonic).
    // `underflow`: the device says it ran dry before this buffer.
    void fill(int16_t* out, std::size_t frames, int64_t play_ns, bool underflow) noexcept;

private:
    int64_t latency_for(int64_t max_ahead) const noexcept;

    ToneRenderer renderer_;
    const int64_t lead_ns_;  // how long before its edge a sine starts to rise
    const int frames_per_buffer_;
    std::string device_name_;
    int64_t started_ns_ = 0;
    std::atomic<bool> remap_{false};  // set after a stop, taken by fill()
    // Audio thread only.
    bool anchored_ = false;
    int64_t late_seen_ = 0;
    // Shared, for the latency and report().
    std::atomic<int64_t> max_ahead_ns_{0};
    std::atomic<int64_t> underflows_{0};
    std::atomic<int64_t> callbacks_{0};
    std::atomic<int64_t> callback_cpu_ns_{0};
};

// A sound output whose system's interface renders through a DeviceFeed: the
// program thread's events, the signal handlers' silence and the report all
// go to the feed.
class FeedSoundOutput : public SoundOutput {
public:
    FeedSoundOutput(int sample_rate, const ToneStyle& style, int clock_family, int frames_per_buffer)
        : feed_(sample_rate, style, clock_family, frames_per_buffer) {}

    void on(int64_t at_ns) override { feed_.post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { feed_.post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override { feed_.post(ToneEventKind::divisor, divisor, at_ns); }
    int64_t late_limit_ns() const override { return feed_.late_limit_ns(); }
    void emergency_silence() noexcept override { feed_.silence(); }
    void hold() noexcept override { feed_.hold(); }
    void release() noexcept override { feed_.release(); }
    void report(DeviceSoundReport& report) const { feed_.report(report); }

protected:
    DeviceFeed feed_;
};

// A device lost in the middle of a run (the sound server went away, the
// device was unplugged): said once, and looked for again at the program's
// waits for the learner, at most every two seconds (an attempt with the
// device gone costs little; one with it back may take the warm-up).
class LostDevice {
public:
    // The line to show for this loss the first time, then nothing.
    std::string notice();
    // Whether an attempt to open the device again is due now; counts it as made.
    bool attempt_due() noexcept;
    // Opened again: a later loss is said again.
    void found() noexcept { told_ = false; }

private:
    bool told_ = false;
    int64_t last_attempt_ns_ = 0;
};

// Processor time of the calling thread, for the report (per system).
int64_t thread_cpu_ns() noexcept;

}  // namespace taprix
