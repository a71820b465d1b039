// TAPRIX_AUDIO=auto where a PulseAudio-protocol server runs. Its main loop
// runs on a thread of its own; the stream's requests render there, and
// after each request the stream asks the server which of its frames the
// sink has taken and when that frame plays (every fourth request while
// nothing has sounded for a while). Everything here runs on the device
// thread of FeedSoundOutput or on the main loop's.
#include "platform/linux/pulse_sound.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/play_timeline.h"
#include "platform/system.h"

namespace taprix {

namespace {

constexpr int sample_rate = 48000;
constexpr int frames_per_buffer = 512;  // rendered (and followed) at a time
// What the stream holds ahead of the sink, and how much it asks for at a
// time. With every core busy our main loop's thread (not a real-time one,
// as PulseAudio's own is) was seen held for tens of milliseconds: a stream
// of 50 ms with requests of 20 ran dry in 2 of 5 fresh starts, one of 100 ms
// with requests of 40 in 2 of 19, one of 150 ms with requests of 50 in 1 of
// 19, but then its first sounding lay 3.6 samples RMS off the grid (the
// sink ran 100 ppm fast on its larger blocks) where 100 ms kept 0.5.
// 25 requests a second and the answers after them (every fourth at rest)
// keep it quiet at a prompt.
constexpr uint32_t target_ms = 100;
constexpr uint32_t request_ms = 40;
constexpr pa_usec_t answer_limit_us = 2'000'000;  // for the server to connect or start the stream
// Answers are asked for after the server's requests for more; this timer
// asks when none came (a stream that does not play yet, or stalled).
constexpr pa_usec_t timing_period_us = 200'000;
// Nothing sounded for this long: timing answers at every fourth request
// (the line through them holds for seconds; fewer wake-ups at a prompt).
constexpr int64_t resting_after_ns = 2'000'000'000;
constexpr int resting_answer_every = 4;
// An answer below the line by this much (answers are never early), or
// above it by more than the spread of late answers and of a graph cycle
// (PipeWire's answers lag its cycle), a few in a row: the stream's timeline
// moved, and the line starts afresh from those answers.
constexpr double moved_earlier_ns = 1'000'000.0;
constexpr double moved_later_ns = 15'000'000.0;
constexpr int moved_answers = 3;


int64_t clock_ns(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string failure_line(const char* what, pa_context* context) {
    return std::string("taprix: the sound server ") + what + " (" + pa_strerror(pa_context_errno(context)) +
           "); running silent";
}

class PulseBackEnd final : public DeviceBackEnd {
public:
    PulseBackEnd() : timeline_(sample_rate) {}
    ~PulseBackEnd() override { close_stream(); }

    Opened open_stream(DeviceFeeds& feeds, std::string& error) override;
    // The server went away or dropped the stream.
    bool stream_lost() override { return lost_stream_.load(std::memory_order_acquire); }
    void close_stream() override { tear_down(); }

private:
    // ---- the main loop's thread (its lock held) ----
    static void context_changed(pa_context* context, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY)
            self->reached_ = true;
        if (!PA_CONTEXT_IS_GOOD(state)) self->lost_stream_.store(true);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void stream_changed(pa_stream* stream, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->lost_stream_.store(true);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void ran_dry(pa_stream*, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        // Frames written from now on play after the stream has filled again.
        self->timeline_.clear();
        self->remap_ = true;
    }
    static void time_is_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void write_more(pa_stream*, size_t bytes, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        self->write(bytes);
        self->after_request();
    }
    static void tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self_pointer) {
        auto* self = static_cast<PulseBackEnd*>(self_pointer);
        if (!self->asked_since_tick_) self->ask_timing();
        self->asked_since_tick_ = false;
        pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + timing_period_us);
    }
    static void answered(pa_stream* stream, int success, void* self_pointer) {
        static_cast<PulseBackEnd*>(self_pointer)->take_answer(stream, success != 0);
    }

    void write(size_t bytes);
    void after_request();
    void ask_timing();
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
    bool reached_ = false;  // a server took the connection
    PlayTimeline timeline_;
    int64_t written_frames_ = 0;
    bool asking_ = false;
    bool asked_since_tick_ = false;
    int requests_unasked_ = 0;
    int64_t busy_ns_ = 0;  // when the feed last had something to sound
    bool timed_out_ = false;
    bool fed_ = false;
    bool remap_ = false;  // the next frames fed start the renderer's mapping afresh
    std::vector<std::pair<int64_t, double>> moved_;  // answers off the line, in a row
};

void PulseBackEnd::write(size_t bytes) {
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

void PulseBackEnd::after_request() {
    // Asked right after the server's request, an answer comes right after
    // the sink took a block: its time lies close above the sink's clock.
    // (PipeWire's pulse server names the frame its last graph cycle took,
    // stamped when it answers: asked at any other moment, an answer lies
    // anywhere within a cycle above it.)
    // A timeline that starts afresh is asked at every request until it places frames.
    const int64_t now = monotonic_ns();
    if (feed_->busy() || !timeline_.ready()) busy_ns_ = now;
    const bool resting = now - busy_ns_ > resting_after_ns;
    if (++requests_unasked_ >= (resting ? resting_answer_every : 1)) ask_timing();
}

void PulseBackEnd::ask_timing() {
    if (asking_ || stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_operation* operation = pa_stream_update_timing_info(stream_, answered, this)) {
        asking_ = asked_since_tick_ = true;
        requests_unasked_ = 0;
        pa_operation_unref(operation);
    }
}

void PulseBackEnd::take_answer(pa_stream* stream, bool success) {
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
    if (timeline_.play_time(frame, expected) &&
        (play_ns < expected - moved_earlier_ns || play_ns > expected + moved_later_ns)) {
        moved_.emplace_back(frame, play_ns);
        if (static_cast<int>(moved_.size()) < moved_answers) return;
        // Not late answers: the server moved the stream's timeline. The line
        // goes on from these answers at once (no frame is left unplaced),
        // and the renderer's mapping starts afresh.
        timeline_.clear();
        for (const auto& [moved_frame, moved_play_ns] : moved_) timeline_.add(moved_frame, moved_play_ns);
        moved_.clear();
        remap_ = fed_;
        return;
    }
    moved_.clear();
    timeline_.add(frame, play_ns);
}

bool PulseBackEnd::wait_for(const std::function<bool()>& done) {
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

DeviceBackEnd::Opened PulseBackEnd::open_stream(DeviceFeeds& feeds, std::string& error) {
    tear_down();
    lost_stream_ = false;
    reached_ = false;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
        tear_down();
        return Opened::no_device;
    }
    pa_threaded_mainloop_lock(loop_);
    const auto fail = [this, &error](std::string line) {
        // A server that took the connection is there, only not playing.
        const Opened opened = reached_ ? Opened::not_playing : Opened::no_device;
        if (reached_) error = std::move(line);
        pa_threaded_mainloop_unlock(loop_);
        tear_down();
        return opened;
    };
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "taprix");
    if (context_ == nullptr) return fail("");
    pa_context_set_state_callback(context_, context_changed, this);
    // The server the session runs (or PULSE_SERVER names); none is started for us.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail("");
    if (!wait_for([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
        // Still connecting when the time was up: a server that accepts and never answers.
        if (timed_out_) reached_ = true;
        return fail(timed_out_ ? "taprix: the sound server does not answer; running silent"
                               : failure_line("failed", context_));
    }
    const pa_sample_spec format{PA_SAMPLE_S16NE, sample_rate, 1};
    stream_ = pa_stream_new(context_, "Morse", &format, nullptr);
    if (stream_ == nullptr) return fail(failure_line("refused the stream", context_));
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
    fed_ = remap_ = asking_ = asked_since_tick_ = false;
    requests_unasked_ = 0;
    busy_ns_ = monotonic_ns();
    moved_.clear();
    feed_ = &feeds.make(sample_rate, frames_per_buffer);
    feed_->begin_warm_up();
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0 ||
        !wait_for([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }))
        return fail(failure_line("refused the stream", context_));
    if (const char* sink = pa_stream_get_device_name(stream_)) feed_->set_device_name(std::string("server sink ") + sink);
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + timing_period_us, tick, this);
    pa_threaded_mainloop_unlock(loop_);
    feeds.answered();
    // Silence plays until the mapping from stamps to samples has settled:
    // the first sounding is as exact as the last.
    if (!feed_->finish_warm_up([this] { return lost_stream_.load(); })) {
        error = lost_stream_.load() ? "taprix: the sound server went away; running silent until it is back"
                                    : "taprix: the sound device does not play; running silent";
        tear_down();
        return Opened::not_playing;
    }
    return Opened::playing;
}

void PulseBackEnd::tear_down() {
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

PulseServer ask_pulse_server() {
    struct Asking {
        pa_context* context = nullptr;
        bool timed_out = false;
        bool reached = false;
        bool done = false;
        PulseServer answer = PulseServer::none;
    } asking;
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return PulseServer::none;
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    asking.context = pa_context_new(api, "taprix");
    const auto on_state = [](pa_context* context, void* pointer) {
        auto* self = static_cast<Asking*>(pointer);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME) self->reached = true;
        if (state == PA_CONTEXT_READY) {
            self->reached = true;
            const auto on_info = [](pa_context* context, const pa_server_info* info, void* pointer) {
                auto* self = static_cast<Asking*>(pointer);
                // PipeWire's pulse server names itself so; only one on this
                // machine is the PipeWire that its own streams reach.
                const bool pipewire = info != nullptr && info->server_name != nullptr &&
                                      std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
                self->answer = pipewire && pa_context_is_local(context) == 1 ? PulseServer::pipewire
                                                                               : PulseServer::pulseaudio;
                self->done = true;
            };
            if (pa_operation* operation = pa_context_get_server_info(context, on_info, self))
                pa_operation_unref(operation);
            else
                self->done = true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) self->done = true;
    };
    if (asking.context != nullptr) {
        pa_context_set_state_callback(asking.context, on_state, &asking);
        const auto time_is_up = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pointer) {
            static_cast<Asking*>(pointer)->timed_out = true;
        };
        timeval limit{};
        pa_timeval_add(pa_gettimeofday(&limit), answer_limit_us);
        pa_time_event* limit_event = api->time_new(api, &limit, time_is_up, &asking);
        if (pa_context_connect(asking.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            while (!asking.done && !asking.timed_out && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
            }
        }
        // Still connecting when the time was up: a server that accepts and never answers.
        if (!asking.done && asking.timed_out) asking.reached = true;
        if (asking.answer == PulseServer::none && asking.reached) asking.answer = PulseServer::silent;
        api->time_free(limit_event);
        pa_context_set_state_callback(asking.context, nullptr, nullptr);
        pa_context_disconnect(asking.context);
        pa_context_unref(asking.context);
    }
    pa_mainloop_free(loop);
    return asking.answer;
}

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

std::unique_ptr<DeviceBackEnd> make_pulse_back_end() { return std::make_unique<PulseBackEnd>(); }

}  // namespace taprix
