// TAPRIX_AUDIO=auto where a PulseAudio-protocol server runs. Its main loop
// runs on a thread of its own; the stream's requests render there, and every
// 20 ms the stream asks the server which of its frames the sink has taken and
// when that frame plays. Nothing here blocks the program thread but open and
// close.
#include "platform/linux/pulse_sound.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/device_feed.h"
#include "platform/play_timeline.h"

namespace taprix {

namespace {

constexpr int sample_rate = 48000;
constexpr int frames_per_buffer = 512;  // rendered (and followed) at a time
constexpr pa_usec_t timing_period_us = 20'000;
// What the stream holds ahead of the sink, and how much it asks for at a time:
// room for a program stall of some 30 ms on a loaded machine.
constexpr uint32_t target_ms = 50;
constexpr uint32_t request_ms = 20;
constexpr pa_usec_t answer_limit_us = 2'000'000;  // for the server to connect or start the stream
// Answers this far off the line, several in a row: the stream's timeline moved.
constexpr double moved_ns = 2'000'000.0;
constexpr int moved_answers = 4;

int64_t clock_ns(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class PulseSound final : public FeedSoundOutput {
public:
    PulseSound(const ToneStyle& style, int clock_family) : FeedSoundOutput(style, clock_family), timeline_(sample_rate) {}
    ~PulseSound() override { close(); }

    // False when no server answers, or (with `error` set) when its stream
    // does not play.
    bool open(std::string& error);

protected:
    // The server went away or dropped the stream.
    bool stream_lost() override { return lost_stream_.load(std::memory_order_acquire); }
    bool reopen() override {
        tear_down();
        std::string error;
        if (open(error)) return true;
        tear_down();
        lost_stream_ = true;  // looked for again at the next attempt
        return false;
    }
    void close_stream() override { tear_down(); }

private:
    // ---- the main loop's thread (its lock held) ----
    static void context_changed(pa_context* context, void* self_pointer) {
        auto* self = static_cast<PulseSound*>(self_pointer);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->lost_stream_.store(true);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void stream_changed(pa_stream* stream, void* self_pointer) {
        auto* self = static_cast<PulseSound*>(self_pointer);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->lost_stream_.store(true);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void ran_dry(pa_stream*, void* self_pointer) {
        auto* self = static_cast<PulseSound*>(self_pointer);
        // Frames written from now on play after the stream has filled again.
        self->timeline_.clear();
        self->remap_ = true;
    }
    static void time_is_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self_pointer) {
        auto* self = static_cast<PulseSound*>(self_pointer);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void write_more(pa_stream*, size_t bytes, void* self_pointer) {
        static_cast<PulseSound*>(self_pointer)->write(bytes);
    }
    static void tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self_pointer) {
        auto* self = static_cast<PulseSound*>(self_pointer);
        if (!self->asking_ && pa_stream_get_state(self->stream_) == PA_STREAM_READY) {
            if (pa_operation* operation = pa_stream_update_timing_info(self->stream_, answered, self)) {
                self->asking_ = true;
                pa_operation_unref(operation);
            }
        }
        pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + timing_period_us);
    }
    static void answered(pa_stream* stream, int success, void* self_pointer) {
        static_cast<PulseSound*>(self_pointer)->take_answer(stream, success != 0);
    }

    void write(size_t bytes);
    void take_answer(pa_stream* stream, bool success);
    bool wait_for(const std::function<bool()>& done);
    void tear_down();

    std::atomic<bool> lost_stream_{false};
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    pa_time_event* limit_ = nullptr;
    DeviceFeed* feed_ = nullptr;  // set before the stream starts
    // Under the main loop's lock.
    PlayTimeline timeline_;
    int64_t written_frames_ = 0;
    bool asking_ = false;
    bool timed_out_ = false;
    bool fed_ = false;
    bool remap_ = false;  // the next frames fed start the renderer's mapping afresh
    int moved_count_ = 0;
};

void PulseSound::write(size_t bytes) {
    while (bytes >= sizeof(int16_t)) {
        void* data = nullptr;
        size_t length = bytes;
        if (pa_stream_begin_write(stream_, &data, &length) < 0 || data == nullptr) return;
        length = std::min(length, bytes) / sizeof(int16_t) * sizeof(int16_t);
        if (length == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        auto* out = static_cast<int16_t*>(data);
        const auto frames = static_cast<int64_t>(length / sizeof(int16_t));
        for (int64_t done = 0; done < frames;) {
            const int64_t count = std::min<int64_t>(frames - done, frames_per_buffer);
            double play_ns = 0;
            if (timeline_.play_time(written_frames_ + done, play_ns)) {
                feed_->fill(out + done, static_cast<std::size_t>(count), std::llround(play_ns), remap_);
                fed_ = true;
                remap_ = false;
            } else {
                // Not yet known when these play (the stream starts, or it ran
                // dry): silence, and the mapping starts afresh after it.
                std::fill(out + done, out + done + count, int16_t{0});
                remap_ = fed_;
            }
            done += count;
        }
        pa_stream_write(stream_, data, length, nullptr, 0, PA_SEEK_RELATIVE);
        written_frames_ += frames;
        bytes -= length;
    }
}

void PulseSound::take_answer(pa_stream* stream, bool success) {
    asking_ = false;
    const int64_t arrived = monotonic_ns();
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (info == nullptr || info->read_index_corrupt || !info->playing) return;
    // The sink has taken the stream up to read_index; that frame plays
    // sink_usec after the answer (a remote server's clock is not ours: then
    // the answer's arrival, less the way back).
    const double answered_ns =
        info->synchronized_clocks
            ? static_cast<double>(info->timestamp.tv_sec) * 1e9 + static_cast<double>(info->timestamp.tv_usec) * 1e3 -
                  static_cast<double>(realtime_minus_monotonic_ns())
            : static_cast<double>(arrived) - static_cast<double>(info->transport_usec) * 1e3;
    const int64_t frame = info->read_index / static_cast<int64_t>(sizeof(int16_t));
    const double play_ns = answered_ns + static_cast<double>(info->sink_usec) * 1e3;
    double expected = 0;
    if (timeline_.play_time(frame, expected) && std::abs(play_ns - expected) > moved_ns) {
        if (++moved_count_ < moved_answers) return;
        // Not late answers: the server moved the stream's timeline.
        timeline_.clear();
        remap_ = fed_;
    }
    moved_count_ = 0;
    timeline_.add(frame, play_ns);
}

bool PulseSound::wait_for(const std::function<bool()>& done) {
    timed_out_ = false;
    limit_ = pa_context_rttime_new(context_, pa_rtclock_now() + answer_limit_us, time_is_up, this);
    bool ok = true;
    while (!done()) {
        if (timed_out_ || lost_stream_.load()) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    if (limit_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(limit_);
    limit_ = nullptr;
    return ok;
}

bool PulseSound::open(std::string& error) {
    lost_stream_ = false;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    {
        // Signals are the program thread's to take.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const int started = pa_threaded_mainloop_start(loop_);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (started < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
    }
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "taprix");
    if (context_ == nullptr) {
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    pa_context_set_state_callback(context_, context_changed, this);
    // The server the session runs (or PULSE_SERVER names); none is started for us.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !wait_for([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    const pa_sample_spec format{PA_SAMPLE_S16NE, sample_rate, 1};
    stream_ = pa_stream_new(context_, "Morse", &format, nullptr);
    if (stream_ == nullptr) {
        error = std::string("taprix: the sound device could not be opened (") + pa_strerror(pa_context_errno(context_)) +
                "); running silent";
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    pa_stream_set_state_callback(stream_, stream_changed, this);
    pa_stream_set_write_callback(stream_, write_more, this);
    pa_stream_set_underflow_callback(stream_, ran_dry, this);
    const auto bytes_of_ms = [](uint32_t ms) { return static_cast<uint32_t>(sample_rate / 1000 * ms * sizeof(int16_t)); };
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = bytes_of_ms(target_ms);
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = bytes_of_ms(request_ms);
    buffer.fragsize = static_cast<uint32_t>(-1);
    timeline_.clear();
    written_frames_ = 0;
    fed_ = remap_ = asking_ = false;
    moved_count_ = 0;
    feed_ = &make_feed(sample_rate, frames_per_buffer);
    feed_->begin_warm_up();
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0 ||
        !wait_for([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; })) {
        error = std::string("taprix: the sound device could not be opened (") + pa_strerror(pa_context_errno(context_)) +
                "); running silent";
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    if (const char* sink = pa_stream_get_device_name(stream_)) feed_->set_device_name(std::string("server sink ") + sink);
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + timing_period_us, tick, this);
    pa_threaded_mainloop_unlock(loop_);
    // Silence plays until the mapping from stamps to samples has settled,
    // before the menu is shown: the first sounding is as exact as the last.
    if (!feed_->finish_warm_up()) {
        error = "taprix: the sound device does not play; running silent";
        return false;
    }
    return true;
}

void PulseSound::tear_down() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (timer_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
    timer_ = nullptr;
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

}  // namespace

int64_t realtime_minus_monotonic_ns() noexcept {
    int64_t best_gap = std::numeric_limits<int64_t>::max();
    int64_t offset = 0;
    for (int trial = 0; trial < 3; ++trial) {
        const int64_t before = clock_ns(CLOCK_MONOTONIC);
        const int64_t real = clock_ns(CLOCK_REALTIME);
        const int64_t after = clock_ns(CLOCK_MONOTONIC);
        if (after - before < best_gap) {
            best_gap = after - before;
            offset = real - (before + after) / 2;
        }
    }
    return offset;
}

std::unique_ptr<SoundOutput> open_pulse_sound(const ToneStyle& style, int clock_family, std::string& error) {
    auto sound = std::make_unique<PulseSound>(style, clock_family);
    if (!sound->open(error)) {
        sound->abandon();
        return nullptr;
    }
    return sound;
}

}  // namespace taprix
