/*
 * Captures what a sink plays into a buffer allocated up front, with each block placed by the
 * graph's tick count, not by order of arrival. The constructor connects under the loop lock; from
 * then on process() runs on PipeWire's data thread and fills State. The atomic `end` tells the
 * test's thread how far the samples reach. finish() stops the stream first and only then reads the
 * fields that thread wrote; every failure path and the destructor end in the same stop().
 */
#include "linux/support/pipewire_recording.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/system.h"

namespace taprix::testing {

struct PipeWireRecording::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    std::string problem;
    // Data thread (preallocated: nothing allocates there).
    std::vector<int16_t> samples;
    // The first block sets the origin: its tick becomes sample 0, and its time becomes the
    // recording's start.
    bool first = true;
    uint64_t first_tick = 0;
    int64_t first_ns = 0;
    std::atomic<int64_t> end{0};  // one past the last sample placed
    int64_t lost_cycles = 0;

    // Runs once per graph cycle on the data thread, so it takes no lock and does not allocate.
    // Each buffer dequeued is queued again, even one without data, or the stream would run out of
    // buffers.
    static void process(void* self_pointer) {
        auto* self = static_cast<State*>(self_pointer);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) return;
        pw_time time{};
        pw_stream_get_time_n(self->stream, &time, sizeof time);
        const spa_data& data = buffer->buffer->datas[0];
        const auto* in = static_cast<const int16_t*>(data.data);
        if (in != nullptr && data.chunk != nullptr) {
            const auto count = static_cast<int64_t>(data.chunk->size / sizeof(int16_t));
            // Chunk size and offset are in bytes, so both are divided by the sample size.
            const auto* from = in + data.chunk->offset / sizeof(int16_t);
            if (self->first) {
                self->first = false;
                self->first_tick = time.ticks;
                self->first_ns = time.now;
            }
            // Where the graph's count puts this cycle's samples.
            const int64_t at = static_cast<int64_t>(time.ticks - self->first_tick);
            const int64_t end = self->end.load(std::memory_order_relaxed);
            // A jump past `end` is counted in blocks of the present size, rounded up: with end
            // 2048, at 4096 and count 1024, (2048 + 1023) / 1024 gives 2 lost cycles. The gap
            // keeps the zeros from the constructor, so later samples stay at their true place.
            if (at > end && count > 0) self->lost_cycles += (at - end + count - 1) / count;
            // A block that would not fit whole is dropped, since the buffer must not grow here.
            if (at >= 0 && at + count <= static_cast<int64_t>(self->samples.size())) {
                std::copy(from, from + count, self->samples.begin() + at);
                // The release pairs with the acquire in the readers: whoever sees the new `end`
                // also sees the samples below it.
                self->end.store(std::max(end, at + count), std::memory_order_release);
            }
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // Takes down whatever was set up, so it also serves a half-finished constructor. `loop` set to
    // null marks it done, which makes a second call harmless.
    void stop() {
        if (loop == nullptr) return;
        pw_thread_loop_lock(loop);
        if (stream != nullptr) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (core != nullptr) pw_core_disconnect(core);
        core = nullptr;
        // The lock is given back before the thread is stopped, because the loop thread needs it to
        // finish and the stop waits for that thread. Context and loop go last, once nothing runs
        // on them.
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context != nullptr) pw_context_destroy(context);
        context = nullptr;
        pw_thread_loop_destroy(loop);
        loop = nullptr;
        pw_deinit();
    }
};

PipeWireRecording::PipeWireRecording(const std::string& runtime_folder, const std::string& sink, int max_seconds)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Zeros are silence; 120 seconds take 5,760,000 samples.
    state.samples.assign(static_cast<std::size_t>(max_seconds) * 48000, 0);
    pw_init(nullptr, nullptr);
    state.loop = pw_thread_loop_new("recording", nullptr);
    // client-rt.conf: the data thread at a real-time priority, as PipeWire's players have it.
    state.context = pw_context_new(pw_thread_loop_get_loop(state.loop),
                                   pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (state.context == nullptr || pw_thread_loop_start(state.loop) < 0) {
        state.problem = "no PipeWire loop";
        state.stop();
        return;
    }
    pw_thread_loop_lock(state.loop);
    // The library finds the daemon by XDG_RUNTIME_DIR and PIPEWIRE_REMOTE:
    // those of `runtime_folder` for the connect, whatever the test set them
    // to for the program's own stream.
    const std::string socket = runtime_folder + "/pipewire-0";
    // Copies the value, as a pointer from getenv may not outlive the setenv calls below. An empty
    // optional means unset, which differs from set to nothing.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::optional<std::string>() : std::optional<std::string>(value);
    };
    const std::optional<std::string> runtime = saved("XDG_RUNTIME_DIR"), remote = saved("PIPEWIRE_REMOTE");
    setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    state.core = pw_context_connect(state.context, pw_properties_new(PW_KEY_REMOTE_NAME, "pipewire-0", nullptr), 0);
    if (runtime) setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    // No else is needed: the variable is already unset at this point.
    if (remote) setenv("PIPEWIRE_REMOTE", remote->c_str(), 1);
    if (state.core == nullptr) {
        pw_thread_loop_unlock(state.loop);
        state.problem = "cannot connect to " + socket;
        state.stop();
        return;
    }
    // A cycle no shorter than the program's own stream asks for, so that the
    // recording does not shorten the graph's cycle under it.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_STREAM_CAPTURE_SINK, "true",
        PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_NODE_LATENCY, "1024/48000", nullptr);
    state.stream = pw_stream_new(state.core, "measure recording", properties);
    state.events.version = PW_VERSION_STREAM_EVENTS;
    state.events.process = State::process;
    // The library keeps pointers to the hook, the event table and the State, so all three live on
    // the heap behind `state_`, not on this stack.
    pw_stream_add_listener(state.stream, &state.listener, &state.events, &state);
    uint8_t pod_bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_bytes, sizeof pod_bytes);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_S16;
    format.rate = 48000;
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    // Only one format is offered, so process() can read the data as 16-bit mono.
    const spa_pod* parameters[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // RT_PROCESS has process() called on the data thread itself; MAP_BUFFERS makes `data.data`
    // readable memory.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(state.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, parameters, 1) < 0)
        state.problem = "the recording stream does not connect";
    pw_thread_loop_unlock(state.loop);
    // Stopped only after the unlock, for stop() waits for the loop thread.
    if (!state.problem.empty()) state.stop();
}

PipeWireRecording::~PipeWireRecording() { state_->stop(); }

// The loop pointer doubles as the flag, so this is false after a failed start and again after
// finish().
bool PipeWireRecording::started() const { return state_->loop != nullptr; }

// Polls every 10 ms, so the data thread never has to wake anyone. A timeout of zero gives false
// without a look.
bool PipeWireRecording::wait_for_data(int64_t timeout_ns) {
    for (const int64_t deadline = monotonic_ns() + timeout_ns; monotonic_ns() < deadline;) {
        if (state_->end.load(std::memory_order_acquire) > 0) return true;
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The stream is gone before `lost_cycles` and `first_ns` are read, as they are plain fields of the
// data thread.
GraphRecording PipeWireRecording::finish() {
    GraphRecording recording;
    recording.problem = state_->problem;
    state_->stop();
    const int64_t end = state_->end.load(std::memory_order_acquire);
    // Cuts off the unused rest of the buffer, which would otherwise pass for silence that was
    // played.
    recording.samples.assign(state_->samples.begin(), state_->samples.begin() + end);
    recording.lost_cycles = state_->lost_cycles;
    recording.first_ns = static_cast<double>(state_->first_ns);
    if (recording.problem.empty() && end == 0) recording.problem = "nothing recorded";
    return recording;
}

}  // namespace taprix::testing
