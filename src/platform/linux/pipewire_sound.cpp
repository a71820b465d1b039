// TAPRIX_AUDIO=auto where a PipeWire daemon runs: a stream of PipeWire's
// own. Its process callback runs once a graph cycle on the stream's
// real-time data thread and is told the cycle's time on the graph's clock
// (the moment of its position and the delay to the device), so every
// buffer's play time comes straight from the clock that plays it. Setup and
// teardown run on the device thread of FeedSoundOutput.
#include "platform/linux/pipewire_sound.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace taprix {

namespace {

constexpr int sample_rate = 48000;
constexpr int frames_per_buffer = 512;  // rendered (and followed) at a time, at most
// The graph cycle asked for (PipeWire's own default; other clients may ask
// for shorter ones): how much the stream gives at a time, rendered on its
// data thread within the cycle before.
constexpr const char* node_latency = "1024/48000";
constexpr int64_t answer_limit_ns = 2'000'000'000;  // for the daemon to connect or start the stream

class PipeWireBackEnd final : public DeviceBackEnd {
public:
    PipeWireBackEnd() { pw_init(nullptr, nullptr); }
    ~PipeWireBackEnd() override {
        close_stream();
        pw_deinit();
    }

    Opened open_stream(DeviceFeeds& feeds, std::string& error) override;
    bool stream_lost() override { return lost_.load(std::memory_order_acquire); }
    void close_stream() override;

private:
    static void state_changed(void* self_pointer, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<PipeWireBackEnd*>(self_pointer);
        if (state == PW_STREAM_STATE_STREAMING) self->streaming_.store(true);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->lost_.store(true);
        pw_thread_loop_signal(self->loop_, false);
    }
    static void core_error(void* self_pointer, uint32_t id, int, int, const char*) {
        auto* self = static_cast<PipeWireBackEnd*>(self_pointer);
        if (id == PW_ID_CORE) self->lost_.store(true);
        pw_thread_loop_signal(self->loop_, false);
    }
    static void core_done(void* self_pointer, uint32_t id, int seq) {
        auto* self = static_cast<PipeWireBackEnd*>(self_pointer);
        if (id == PW_ID_CORE && seq == self->sync_) self->answered_.store(true);
        pw_thread_loop_signal(self->loop_, false);
    }
    static void process(void* self_pointer) { static_cast<PipeWireBackEnd*>(self_pointer)->render(); }
    void render() noexcept;
    // Waits (its loop locked) until `done`, the stream is lost or the time is up.
    template <typename Done>
    bool wait_for(Done done) {
        const int64_t until = monotonic_ns() + answer_limit_ns;
        while (!done()) {
            if (lost_.load()) return false;
            const int64_t left = until - monotonic_ns();
            if (left <= 0) return false;
            timespec at{};
            pw_thread_loop_get_time(loop_, &at, left);
            pw_thread_loop_timed_wait_full(loop_, &at);
        }
        return true;
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook core_listener_{};
    spa_hook stream_listener_{};
    pw_core_events core_events_{};
    pw_stream_events stream_events_{};
    DeviceFeed* feed_ = nullptr;  // set before the stream starts
    std::atomic<bool> lost_{false};
    std::atomic<bool> answered_{false};  // the daemon answered our first request
    std::atomic<bool> streaming_{false};
    int sync_ = 0;
    // Data thread.
    bool mapped_ = false;
    int64_t written_frames_ = 0;
    int64_t place_ = 0;  // the graph's sample count at our frame 0, as the last cycle put it
};

void PipeWireBackEnd::render() noexcept {
    pw_time time{};
    pw_stream_get_time_n(stream_, &time, sizeof time);
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) return;
    spa_data& data = buffer->buffer->datas[0];
    auto* out = static_cast<int16_t*>(data.data);
    uint64_t frames = out == nullptr ? 0 : data.maxsize / sizeof(int16_t);
    if (buffer->requested != 0) frames = std::min<uint64_t>(frames, buffer->requested);
    if (frames > 0 && time.rate.denom != 0 && time.rate.num != 0) {
        // The next frame written is presented after the delay to the device
        // and what is buffered and queued before it, from the cycle's moment.
        // (`now` is when the cycle's driver woke, which a loaded machine
        // delays; the sample clock's fit takes that out. Where on the
        // graph's count of samples the frame plays tells whether the stream
        // ran dry, or the graph changed: then the mapping starts afresh.)
        const double tick_ns = 1e9 * time.rate.num / time.rate.denom;
        const int64_t ahead_ticks = time.delay + static_cast<int64_t>(time.buffered);
        const double play_ns = static_cast<double>(time.now) + static_cast<double>(ahead_ticks) * tick_ns +
                               static_cast<double>(time.queued) * 1e9 / sample_rate;
        const int64_t place = static_cast<int64_t>(time.ticks) + ahead_ticks +
                              static_cast<int64_t>(time.queued) - written_frames_;
        const bool remap = mapped_ && place != place_;
        place_ = place;
        for (uint64_t done = 0; done < frames;) {
            const auto count = static_cast<std::size_t>(std::min<uint64_t>(frames - done, frames_per_buffer));
            const double chunk_ns = play_ns + static_cast<double>(done) * 1e9 / sample_rate;
            feed_->fill(out + done, count, std::llround(chunk_ns), remap && done == 0);
            done += count;
        }
        mapped_ = true;
        written_frames_ += static_cast<int64_t>(frames);
    } else {
        frames = 0;
    }
    data.chunk->offset = 0;
    data.chunk->stride = sizeof(int16_t);
    data.chunk->size = static_cast<uint32_t>(frames * sizeof(int16_t));
    buffer->size = frames;
    pw_stream_queue_buffer(stream_, buffer);
}

DeviceBackEnd::Opened PipeWireBackEnd::open_stream(DeviceFeeds& feeds, std::string& error) {
    close_stream();
    lost_ = false;
    answered_ = false;
    streaming_ = false;
    mapped_ = false;
    written_frames_ = 0;
    loop_ = pw_thread_loop_new("taprix-sound", nullptr);
    if (loop_ == nullptr) return Opened::no_device;
    // client-rt.conf: the stream's data thread at a real-time priority where
    // the system lets us (RealtimeKit on a desktop, RLIMIT_RTPRIO), as
    // PipeWire's own players run it, so that a loaded machine does not hold
    // it past its cycle.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        close_stream();
        return Opened::no_device;
    }
    pw_thread_loop_lock(loop_);
    // No daemon: nothing to play on here.
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        pw_thread_loop_unlock(loop_);
        close_stream();
        return Opened::no_device;
    }
    core_events_.version = PW_VERSION_CORE_EVENTS;
    core_events_.error = core_error;
    core_events_.done = core_done;
    pw_core_add_listener(core_, &core_listener_, &core_events_, this);
    sync_ = pw_core_sync(core_, PW_ID_CORE, 0);
    if (!wait_for([this] { return answered_.load(); })) {
        // Connected, and then nothing: a daemon that is stopped.
        pw_thread_loop_unlock(loop_);
        close_stream();
        error = "taprix: PipeWire does not answer; running silent";
        return Opened::not_playing;
    }
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                          "Production", PW_KEY_NODE_LATENCY, node_latency, PW_KEY_APP_NAME, "taprix", nullptr);
    stream_ = pw_stream_new(core_, "Morse", properties);
    if (stream_ == nullptr) {
        pw_thread_loop_unlock(loop_);
        close_stream();
        error = "taprix: PipeWire refused the stream; running silent";
        return Opened::not_playing;
    }
    stream_events_.version = PW_VERSION_STREAM_EVENTS;
    stream_events_.state_changed = state_changed;
    stream_events_.process = process;
    pw_stream_add_listener(stream_, &stream_listener_, &stream_events_, this);
    uint8_t pod_bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_bytes, sizeof pod_bytes);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_S16;
    format.rate = sample_rate;
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* parameters[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    feed_ = &feeds.make(sample_rate, frames_per_buffer);
    feed_->begin_warm_up();
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1) < 0 ||
        !wait_for([this] { return streaming_.load(); })) {
        // A PipeWire that answers and plays nothing: not the sound server here.
        pw_thread_loop_unlock(loop_);
        close_stream();
        return Opened::no_device;
    }
    feed_->set_device_name("PipeWire graph");
    pw_thread_loop_unlock(loop_);
    feeds.answered();
    if (!feed_->finish_warm_up([this] { return lost_.load(); })) {
        close_stream();
        error = "taprix: the sound device does not play; running silent";
        return Opened::not_playing;
    }
    return Opened::playing;
}

void PipeWireBackEnd::close_stream() {
    if (loop_ == nullptr) return;
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr) {
        spa_hook_remove(&stream_listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (core_ != nullptr) {
        spa_hook_remove(&core_listener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) pw_context_destroy(context_);
    context_ = nullptr;
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
}

}  // namespace

std::unique_ptr<DeviceBackEnd> make_pipewire_back_end() { return std::make_unique<PipeWireBackEnd>(); }

}  // namespace taprix
