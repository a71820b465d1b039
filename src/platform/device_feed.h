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
#include <memory>
#include <string>
#include <vector>

#include "platform/delay_clock.h"
#include "platform/tone_renderer.h"

namespace taprix {

// What the sound device output chose and saw, for reports and benchmarks.
struct DeviceSoundReport {
    std::string device_name;  // the route ("server sink …", "ALSA …") and the device
    int sample_rate = 0;
    int frames_per_buffer = 0;
    int64_t latency_ns = 0;        // stamp to sound, chosen at open
    int64_t max_ahead_ns = 0;      // largest render-ahead seen: how early a buffer is filled
    int64_t underflows = 0;        // reported by the device; each one re-anchors
    int64_t late_edges = 0;        // edges whose sample had already been rendered
    int64_t dropped_events = 0;    // events lost to a full queue (state still applied)
    double sample_period_ppm = 0;  // how much longer a device sample lasts than nominal, as followed
    int64_t callbacks = 0;
    double callback_cpu_s = 0;     // processor time spent in the audio callback
    double running_s = 0;          // time since the stream started
};

// False when sound is not the device output.
bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report);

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
    // From a stamp to its sound at the device.
    int64_t latency_ns() const noexcept { return renderer_.latency_ns(); }
    // Tone off, what was commanded played out (the latency and a few buffers,
    // no more), then silent.
    void play_out() noexcept;
    void silence() noexcept { renderer_.silence(); }
    // Ctrl-Z: silent from the next sample the device asks for (what it holds
    // already plays), and sounding again after the continue. The device stood
    // still while stopped, so release() has the next buffer mapped afresh.
    // Async-signal-safe.
    void hold() noexcept { renderer_.hold(monotonic_ns(), false); }
    void cut(int64_t from_ns) noexcept { renderer_.cut(from_ns); }
    void release() noexcept { remap_.store(true, std::memory_order_release); }
    // A new stream (the device opened again): unmapped and unsettled until it plays.
    void restart_mapping() noexcept {
        anchored_ = false;
        renderer_.anchor(monotonic_ns());
    }
    void report(DeviceSoundReport& report) const;
    void set_device_name(std::string name) { device_name_ = std::move(name); }
    int sample_rate() const noexcept { return renderer_.sample_rate(); }
    int frames_per_buffer() const noexcept { return frames_per_buffer_; }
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

// The base of every sound device output: the system's back end opens a
// stream that renders through the feed made for it; the program thread's
// events, the signal handlers' silence and the report go to the feed; a
// stream that ends on its own is said once and opened again by the rule of
// LostDevice; at the end what was commanded plays out before the stream closes.
class FeedSoundOutput : public SoundOutput {
public:
    FeedSoundOutput(const ToneStyle& style, int clock_family) : style_(style), clock_family_(clock_family) {}

    void on(int64_t at_ns) override { post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        divisor_ = divisor;
        post(ToneEventKind::divisor, divisor, at_ns);
    }
    int64_t late_limit_ns() const override { return feed_ ? feed_->late_limit_ns() : 0; }
    int64_t heard_delay_ns() const override { return feed_ ? feed_->latency_ns() : 0; }
    void emergency_silence() noexcept override {
        if (DeviceFeed* feed = signal_feed_.load()) feed->silence();
    }
    void hold() noexcept override {
        if (DeviceFeed* feed = signal_feed_.load()) feed->hold();
    }
    void cut(int64_t from_ns) noexcept override {
        if (DeviceFeed* feed = signal_feed_.load()) feed->cut(from_ns);
    }
    void release() noexcept override {
        if (DeviceFeed* feed = signal_feed_.load()) feed->release();
    }
    std::string recover() final;
    void close() final;
    // The first open failed: released with nothing to play out.
    void abandon() {
        closed_ = true;
        close_stream();
    }
    void report(DeviceSoundReport& report) const {
        if (feed_) feed_->report(report);
    }

protected:
    // ---- the back end's steps ----
    // No stream plays: it ended on its own (the server went away, the device
    // was unplugged), or it could not be opened again.
    virtual bool stream_lost() = 0;
    // Tears the lost stream down and opens the device again.
    virtual bool reopen() = 0;
    // At the end, after what was commanded has played: stops and releases
    // the stream, if one is open.
    virtual void close_stream() = 0;

    // The feed a stream renders through, for its rate and buffer size: the
    // one the last stream had (its mapping made afresh) when they are the
    // same. Made while no stream renders.
    DeviceFeed& make_feed(int sample_rate, int frames_per_buffer);
    DeviceFeed& feed() noexcept { return *feed_; }
    bool closed() const noexcept { return closed_; }

private:
    void post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept {
        if (feed_) feed_->post(kind, divisor, stamp_ns);
    }

    const ToneStyle style_;
    const int clock_family_;
    std::unique_ptr<DeviceFeed> feed_;
    // Feeds of earlier streams with another rate: kept, as a signal handler may still hold one.
    std::vector<std::unique_ptr<DeviceFeed>> retired_feeds_;
    std::atomic<DeviceFeed*> signal_feed_{nullptr};
    uint16_t divisor_ = 0;  // the last one set; 0: none yet
    bool closed_ = false;
    LostDevice lost_;
};

}  // namespace taprix
