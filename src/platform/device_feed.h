// What a sound device output does around the tone renderer, whatever the
// system's audio interface. The DeviceFeed anchors the renderer's samples to
// the device's play times and follows them, learns how far ahead the device
// asks for samples and sets the latency from it, raises the latency (between
// elements only) when an edge came too late, and at the end lets what was
// commanded play out before it goes silent; the system's back end measures
// when the next sample plays and hands each buffer to fill().
//
// FeedSoundOutput is the one sound device output: it opens the device on a
// thread of its own, beside the program, and looks after it there (a stream
// that ends on its own is opened again, on the schedule of LostDevice), so
// that no call into a sound library can hold the program thread, which only
// posts its events to the feed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    int64_t opens = 0;             // streams started (1 unless the device was lost and found again)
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
    // What the device has not yet asked for when an event is made.
    int64_t late_limit_ns() const noexcept;
    // From a stamp to its sound at the device.
    int64_t latency_ns() const noexcept { return renderer_.latency_ns(); }
    // Tone off, what was commanded played out (the latency and a few buffers,
    // no more), then silent.
    void play_out() noexcept;

    // ---- the device thread, while no stream renders ----
    // A new stream (the device opened, or opened again): unmapped and
    // unsettled until it plays, and nothing stamped before now sounds any
    // more (what the program posted while no stream played is past).
    void restart_mapping() noexcept;
    // Before the stream starts: the first time, events are placed as late
    // as anything seen; a stream opened again keeps the latency it had.
    void begin_warm_up() noexcept;
    // While the device plays silence: waits until the mapping from stamps to
    // samples has settled (a start often stalls for a second) and a few more
    // buffers have come, then sets the latency (a stream opened again may
    // only raise it, between elements). False when the device never asked
    // for a sample, or `lost` says the stream ended meanwhile.
    bool finish_warm_up(const std::function<bool()>& lost = [] { return false; });
    void set_device_name(std::string name) { device_name_ = std::move(name); }

    // ---- any thread ----
    void silence() noexcept { renderer_.silence(); }
    // Ctrl-Z: silent from the next sample the device asks for (what it holds
    // already plays), and sounding again after the continue. The device stood
    // still while stopped, so release() has the next buffer mapped afresh.
    // Async-signal-safe.
    void hold() noexcept { renderer_.hold(monotonic_ns(), false); }
    void cut(int64_t from_ns) noexcept { renderer_.cut(from_ns); }
    void release() noexcept { remap_.store(true, std::memory_order_release); }
    void report(DeviceSoundReport& report) const;
    int sample_rate() const noexcept { return renderer_.sample_rate(); }
    int frames_per_buffer() const noexcept { return frames_per_buffer_; }
    // Something is queued or sounding.
    bool busy() const noexcept { return !renderer_.idle() || renderer_.sounding(); }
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
    bool latency_set_ = false;  // device thread: the first stream settled
    std::atomic<bool> remap_{false};  // set after a stop, taken by fill()
    std::atomic<int64_t> wanted_latency_ns_{0};  // taken by fill() between elements
    // Audio thread only.
    bool anchored_ = false;
    int64_t late_seen_ = 0;
    // Shared, for the latency and report().
    std::atomic<int64_t> max_ahead_ns_{0};
    std::atomic<int64_t> underflows_{0};
    std::atomic<int64_t> callbacks_{0};
    std::atomic<int64_t> callback_cpu_ns_{0};
    std::atomic<int64_t> opens_{0};
};

// The feeds a back end's streams render through: one for each sample rate
// and buffer size seen, the last one current. Made on the device thread;
// the program thread and the signal handlers read the current one.
class DeviceFeeds {
public:
    DeviceFeeds(const ToneStyle& style, int clock_family, std::function<void()> on_answer)
        : style_(style), clock_family_(clock_family), on_answer_(std::move(on_answer)) {}
    // The feed for a new stream (see DeviceFeed::restart_mapping): the
    // current one when its rate and buffer size are the same. Called while
    // no stream renders.
    DeviceFeed& make(int sample_rate, int frames_per_buffer);
    DeviceFeed* current() const noexcept { return current_.load(std::memory_order_acquire); }
    // The back end's device has answered (a server took the stream, a
    // stream started): the program need not wait for it before it draws.
    void answered() { on_answer_(); }

private:
    const ToneStyle style_;
    const int clock_family_;
    const std::function<void()> on_answer_;
    // Every feed made, kept to the end: a signal handler or the program
    // thread may still hold an earlier one.
    std::vector<std::unique_ptr<DeviceFeed>> feeds_;
    std::atomic<DeviceFeed*> current_{nullptr};
};

// How a sound device that is not there, or went away, is looked for again:
// a route that costs little (connecting to a sound server) every two
// seconds; one that costs more (enumerating the system's devices, tens of
// milliseconds of processor time) after 2, 4, 8 … up to 64 seconds.
class RetrySchedule {
public:
    explicit RetrySchedule(bool costly) : costly_(costly) {}
    bool due(int64_t now_ns) const noexcept { return now_ns >= next_ns_; }
    // An attempt was made at now_ns and failed.
    void failed(int64_t now_ns) noexcept;
    // The device plays: the next loss is looked for again from the shortest interval.
    void found() noexcept { interval_ns_ = 0; }

private:
    const bool costly_;
    int64_t interval_ns_ = 0;
    int64_t next_ns_ = 0;
};

// A system's way to its sound device, driven by FeedSoundOutput's device
// thread (all three calls come from it; they may take as long as the
// system's library takes).
class DeviceBackEnd {
public:
    virtual ~DeviceBackEnd() = default;
    enum class Opened {
        playing,     // a stream plays, settled, through feeds.make(...)
        no_device,   // nothing there to play on
        not_playing  // something answered but its stream does not play (`error` says so)
    };
    // Opens the default device (or the first of the system's routes to it
    // that is due by its RetrySchedule) and starts a stream.
    virtual Opened open_stream(DeviceFeeds& feeds, std::string& error) = 0;
    // The stream that open_stream started ended on its own (the server went
    // away, the device was unplugged).
    virtual bool stream_lost() = 0;
    // Stops and releases the stream, if one is open: after the play-out at
    // the end, or once it was lost.
    virtual void close_stream() = 0;
    // Where the back end chooses between routes: a stream opened for the
    // first time (not when opened again) may be said so.
    virtual std::string route_name() const { return {}; }
};

// A device lost in the middle of a run (the sound server went away, the
// device was unplugged): said once, at the next wait for the learner; a later
// loss, after the device was found again, is said again.
class LostDevice {
public:
    // Any thread: the device was lost; found again.
    void lost() noexcept { losses_.fetch_add(1, std::memory_order_release); }
    // Program thread: the line to show for the losses not yet told, or nothing.
    std::string notice();

private:
    std::atomic<int64_t> losses_{0};
    int64_t told_ = 0;
};

class FeedSoundOutput final : public SoundOutput {
public:
    // How long open() waits for the device's first answer before it goes
    // on without (a sound server that accepts and never answers).
    static constexpr int64_t AnswerLimitNs = 1'000'000'000;
    // How long a sounding waits for a device that answered and is settling.
    static constexpr int64_t StartLimitNs = 4'000'000'000;

    FeedSoundOutput(std::unique_ptr<DeviceBackEnd> back_end, const ToneStyle& style, int clock_family);
    ~FeedSoundOutput() override;

    // Starts the device thread and waits until the device has answered (its
    // stream plays, perhaps not yet settled), or it failed, or AnswerLimitNs
    // has passed. False, with `error` set, when no device can be opened; true
    // with `error` set when none has answered yet (the output runs silent
    // and keeps looking); true with `error` empty when it answered.
    bool open(std::string& error);

    void on(int64_t at_ns) override { post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        divisor_ = divisor;
        post(ToneEventKind::divisor, divisor, at_ns);
    }
    int64_t late_limit_ns() const override;
    int64_t heard_delay_ns() const override;
    bool starting() const override;
    void wait_until_started() override;
    void emergency_silence() noexcept override;
    void hold() noexcept override;
    void cut(int64_t from_ns) noexcept override;
    void release() noexcept override;
    std::string recover() override;
    void close() override;
    void report(DeviceSoundReport& report) const;

private:
    struct Shared;
    void post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept;

    std::shared_ptr<Shared> shared_;  // also held by the device thread
    // Program thread.
    uint16_t divisor_ = 0;  // the last one set; 0: none yet
    DeviceFeed* posted_to_ = nullptr;  // the feed the last event went to
    bool closed_ = false;
    bool failure_told_ = false;    // the first attempt's failure was said
    bool start_given_up_ = false;  // no sounding waits for the first attempt any more
};

}  // namespace taprix
