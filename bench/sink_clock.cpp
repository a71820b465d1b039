/*
 * Plays silence into a PulseAudio sink while recording its monitor, and works out when each
 * recorded sample played on the monotonic clock. Callbacks on the main loop's thread gather the
 * samples and the server's timing answers, which pair a byte of the playback stream with its play
 * time. Clicks written at known bytes and found again in the recording tie the two streams
 * together. So at least one click has to be asked for and given time to be recorded before finish,
 * which takes the data, stops the streams and checks it. Play times are then read from lines
 * fitted through nearby answers.
 */
#include "sink_clock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/linux/pulse_sound.h"
#include "platform/sample_clock.h"

namespace taprix::bench {

namespace {

constexpr pa_usec_t timing_period_us = 10'000;
// Has to reach ClickLevel, by which finish finds the clicks again.
constexpr int16_t click_value = 32000;

}  // namespace

// PulseAudio runs the callbacks with the loop's lock held, so they touch these fields freely.
// Other threads have to take the lock first.
struct SinkObserver::State {
    int sample_rate = 48000;
    std::string problem;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* player = nullptr;
    pa_stream* recorder = nullptr;
    pa_time_event* timer = nullptr;
    // Wall clock minus monotonic clock. The server's answers are stamped in wall time; subtracting
    // this brings them onto the monotonic clock.
    int64_t realtime_offset_ns = 0;
    // Under the loop's lock.
    SinkRecording recording;
    // The position of the next write in the playback stream, counted like the read index in the
    // timing answers.
    int64_t written_bytes = 0;
    bool click_wanted = false;
    // Set while an answer is due, so that no more than one question is under way.
    bool timing_pending = false;
    bool asked_since_tick = false;
    bool stopping = false;
    // Atomic, so the number of samples can be read from another thread without the loop's lock.
    std::atomic<int64_t> recorded{0};

    static void context_state(pa_context*, void* self) {
        // Wakes the thread that waits in start, which then looks at the state again.
        pa_threaded_mainloop_signal(static_cast<State*>(self)->loop, 0);
    }
    static void stream_state(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->loop, 0);
    }

    // Silence, with the click wanted at the first byte of this write.
    static void write_more(pa_stream* stream, size_t bytes, void* self_pointer) {
        auto* self = static_cast<State*>(self_pointer);
        std::vector<int16_t> silence(bytes / sizeof(int16_t), 0);
        // A request smaller than one sample leaves nothing to write.
        if (silence.empty()) return;
        if (self->click_wanted) {
            silence[0] = click_value;
            // Noted before the count moves on, so it is the byte of the click itself. A write
            // carries at most one click.
            self->recording.click_bytes.push_back(self->written_bytes);
            self->click_wanted = false;
        }
        const size_t length = silence.size() * sizeof(int16_t);
        // Without a free callback PulseAudio copies the data, so the vector may go at the end of
        // this function.
        pa_stream_write(stream, silence.data(), length, nullptr, 0, PA_SEEK_RELATIVE);
        self->written_bytes += static_cast<int64_t>(length);
        // Asked right after the server's request, an answer comes right after
        // the sink took a block (PipeWire's pulse server names the frame of
        // its last cycle, stamped when it answers).
        self->ask();
    }

    void ask() {
        if (stopping || timing_pending || pa_stream_get_state(player) != PA_STREAM_READY) return;
        // If no operation comes back, both flags stay as they were and a later write or tick tries
        // again.
        if (pa_operation* operation = pa_stream_update_timing_info(player, timing_answer, this)) {
            timing_pending = true;
            asked_since_tick = true;
            // Gives up only this reference; the operation still runs and calls timing_answer.
            pa_operation_unref(operation);
        }
    }

    static void read_more(pa_stream* stream, size_t, void* self_pointer) {
        auto* self = static_cast<State*>(self_pointer);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) break;
            // Nothing is buffered, so there is nothing to drop either. A null pointer with a
            // length, in contrast, is a hole.
            if (bytes == 0) break;
            auto& samples = self->recording.samples;
            if (data == nullptr) {
                ++self->recording.holes;
                // Zeros as long as the hole keep later samples at their right index. The hole must
                // be dropped like any other fragment, or the next peek returns it again.
                samples.insert(samples.end(), bytes / sizeof(int16_t), 0);
            } else {
                const auto* first = static_cast<const int16_t*>(data);
                samples.insert(samples.end(), first, first + bytes / sizeof(int16_t));
            }
            pa_stream_drop(stream);
        }
        self->recorded.store(static_cast<int64_t>(self->recording.samples.size()));
    }

    static void overflow(pa_stream*, void* self) { ++static_cast<State*>(self)->recording.holes; }
    static void underflow(pa_stream*, void* self) { ++static_cast<State*>(self)->recording.underflows; }

    static void timing_answer(pa_stream* stream, int success, void* self_pointer) {
        auto* self = static_cast<State*>(self_pointer);
        // Cleared before any return, since otherwise one failed answer would stop all further
        // questions.
        self->timing_pending = false;
        const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
        // An answer is used only if the read index is valid, the stream is playing and both clocks
        // agree. Otherwise its byte or its time would mean nothing.
        if (info == nullptr || info->read_index_corrupt || !info->playing || !info->synchronized_clocks) return;
        // The sink has taken the stream up to read_index; that byte plays
        // sink_usec after the moment of the answer.
        const double answered_ns = static_cast<double>(info->timestamp.tv_sec) * 1e9 +
                                   static_cast<double>(info->timestamp.tv_usec) * 1e3 -
                                   static_cast<double>(self->realtime_offset_ns);
        // A sink_usec of 20,000 puts the byte 20,000,000 ns after the answer's time.
        self->recording.clock.push_back({info->read_index, answered_ns + static_cast<double>(info->sink_usec) * 1e3});
    }

    // Asks when no request came since the last tick.
    static void tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self_pointer) {
        auto* self = static_cast<State*>(self_pointer);
        if (self->stopping) return;
        if (!self->asked_since_tick) self->ask();
        // Cleared after asking, so the flag shows only questions that write_more asks before the
        // next tick.
        self->asked_since_tick = false;
        // A PulseAudio time event fires once, so each tick has to set the next one.
        pa_context_rttime_restart(self->context, event, pa_rtclock_now() + timing_period_us);
    }

    // Call with the loop's lock held: the wait releases it so that callbacks can run, and takes it
    // back before returning. The state is read again after each wake-up, as another stream may
    // have sent the signal.
    bool wait_ready(pa_stream* stream) {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop);
        }
    }

    // Returns false with the reason in problem and leaves the clean-up to stop. Every return after
    // locking unlocks first, because stop takes the lock itself.
    bool start(const std::string& server, const std::string& sink) {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0) {
            problem = "no PulseAudio main loop";
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "taprix timing bench");
        // Set before connecting, so that no change of state is missed by the wait below.
        pa_context_set_state_callback(context, context_state, this);
        if (pa_context_connect(context, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            problem = "cannot connect to " + server;
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        for (pa_context_state_t state; (state = pa_context_get_state(context)) != PA_CONTEXT_READY;) {
            if (!PA_CONTEXT_IS_GOOD(state)) {
                problem = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context));
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        // Mono with 16 bits, so a sample is two bytes; the factors of 2 between bytes and samples
        // below rest on this.
        const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 1};
        // At 48000 Hz, 10 ms are 48 * 2 * 10 = 960 bytes.
        const auto bytes_of_ms = [this](uint32_t ms) { return static_cast<uint32_t>(sample_rate / 1000 * 2 * ms); };

        recorder = pa_stream_new(context, "monitor", &format, nullptr);
        pa_stream_set_state_callback(recorder, stream_state, this);
        pa_stream_set_read_callback(recorder, read_more, this);
        pa_stream_set_overflow_callback(recorder, overflow, this);
        pa_buffer_attr record_buffer{};
        // The largest value leaves the choice to the server.
        record_buffer.maxlength = static_cast<uint32_t>(-1);
        // Short fragments, so that the recording arrives about every 10 ms.
        record_buffer.fragsize = bytes_of_ms(10);
        // PulseAudio offers what a sink plays as a source of this name.
        const std::string monitor = sink + ".monitor";
        pa_stream_connect_record(recorder, monitor.c_str(), &record_buffer, PA_STREAM_ADJUST_LATENCY);

        // Deep enough to outlast any stall of this process on a loaded machine.
        player = pa_stream_new(context, "sink clock", &format, nullptr);
        pa_stream_set_state_callback(player, stream_state, this);
        pa_stream_set_write_callback(player, write_more, this);
        pa_stream_set_underflow_callback(player, underflow, this);
        pa_buffer_attr play_buffer{};
        play_buffer.maxlength = static_cast<uint32_t>(-1);
        // 500 ms of silence queued ahead, 48,000 bytes at 48000 Hz. A click therefore plays up to
        // half a second after it was written.
        play_buffer.tlength = bytes_of_ms(500);
        play_buffer.prebuf = static_cast<uint32_t>(-1);
        // The server asks for at least 20 ms at a time, which is longer than the timer's period,
        // so ticks fill in between requests.
        play_buffer.minreq = bytes_of_ms(20);
        pa_stream_connect_playback(player, sink.c_str(), &play_buffer, PA_STREAM_NOFLAGS, nullptr, nullptr);

        const bool ready = wait_ready(recorder) && wait_ready(player);
        // The timer starts only when both streams are ready. On failure stop finds it null.
        if (!ready) problem = std::string("PulseAudio streams: ") + pa_strerror(pa_context_errno(context));
        else timer = pa_context_rttime_new(context, pa_rtclock_now() + timing_period_us, tick, this);
        realtime_offset_ns = realtime_minus_monotonic_ns();
        pa_threaded_mainloop_unlock(loop);
        return ready;
    }

    // May be called again, as the destructor does after finish: the loop is null by then and
    // nothing happens.
    void stop() {
        if (loop == nullptr) return;
        pa_threaded_mainloop_lock(loop);
        // Keeps ask and tick from starting anything new while the streams are taken down.
        stopping = true;
        // Freed while the loop and its API still exist, and under the lock, so that no tick is
        // running.
        if (timer != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        timer = nullptr;
        // Goes through the addresses of the members, so that each is null once released. Streams
        // go before the context they belong to.
        for (pa_stream** stream : {&player, &recorder}) {
            if (*stream == nullptr) continue;
            pa_stream_disconnect(*stream);
            pa_stream_unref(*stream);
            *stream = nullptr;
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
        // Only after unlocking: stopping waits for the loop's thread, which needs the lock to
        // finish.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
};

SinkObserver::SinkObserver(const std::string& server, const std::string& sink, int sample_rate)
    : state_(std::make_unique<State>()) {
    // Before start, which builds the sample format and the buffer sizes from it.
    state_->sample_rate = sample_rate;
    state_->recording.sample_rate = sample_rate;
    // After a failed start, stop leaves the loop null, which is what started() tests. The reason
    // stays in problem.
    if (!state_->start(server, sink)) state_->stop();
}

SinkObserver::~SinkObserver() { state_->stop(); }

bool SinkObserver::started() const { return state_->loop != nullptr; }

const std::string& SinkObserver::problem() const { return state_->problem; }

// Only sets a wish that the next write_more fulfils. Two calls before the same write give a single
// click.
void SinkObserver::click() {
    if (!started()) return;
    pa_threaded_mainloop_lock(state_->loop);
    state_->click_wanted = true;
    pa_threaded_mainloop_unlock(state_->loop);
}

int64_t SinkObserver::recorded_samples() const { return state_->recorded.load(); }

SinkRecording SinkObserver::finish() {
    if (!started()) {
        SinkRecording none;
        none.problem = state_->problem;
        return none;
    }
    pa_threaded_mainloop_lock(state_->loop);
    // Taken under the lock, as the callbacks are still appending. They may run once more before
    // stop, so the old place gets a fresh recording to write into.
    SinkRecording recording = std::move(state_->recording);
    state_->recording = SinkRecording{};
    pa_threaded_mainloop_unlock(state_->loop);
    state_->stop();

    // The clicks in the recording, in order.
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        // Every sample at this level counts as a click of its own, so a click has to stay one
        // sample wide in the recording.
        if (recording.samples[i] < ClickLevel) continue;
        recording.click_samples.push_back(static_cast<int64_t>(i));
        recording.samples[i] = 0;  // no mark of the program's
    }
    // Tested first: with data lost, the distances between clicks prove nothing.
    if (recording.holes > 0) recording.problem = "the recording lost data";
    // (A stream of the observer's that ran dry moved its bytes against the
    // recording: the clicks below then lie apart.)
    else if (recording.click_samples.size() != recording.click_bytes.size() || recording.click_bytes.empty())
        recording.problem = std::to_string(recording.click_samples.size()) + " clicks recorded of " +
                            std::to_string(recording.click_bytes.size());
    else {
        // Every click at the same place: nothing slipped between the streams.
        const int64_t first = recording.click_bytes[0] / 2 - recording.click_samples[0];
        // A click at byte 96000 (sample 48000) found at sample 47000 gives a distance of 1000. One
        // at byte 192000 then has to be found at 95000. A single click leaves nothing to compare.
        for (std::size_t i = 1; i < recording.click_bytes.size(); ++i)
            if (recording.click_bytes[i] / 2 - recording.click_samples[i] != first)
                recording.problem = "the recording slipped against the sink's clock";
    }
    // Answers between two blocks the sink took name the same byte: one point, their mean.
    std::vector<SinkClockPoint> merged;
    // How many answers beyond the first have gone into the last point.
    std::size_t same = 0;
    for (const SinkClockPoint& point : recording.clock) {
        if (!merged.empty() && merged.back().byte == point.byte) {
            ++same;
            // A running mean: times 10, 20, 30 for the same byte give 10, then 15, then 20.
            merged.back().play_ns += (point.play_ns - merged.back().play_ns) / static_cast<double>(same + 1);
        } else {
            merged.push_back(point);
            same = 0;
        }
    }
    recording.clock = std::move(merged);
    // Neither a line nor a rate can be had from fewer than two points.
    if (recording.clock.size() < 2) recording.problem = "no answers on the sink's clock";
    return recording;
}

// Gives the monotonic time in nanoseconds, or NaN when the recording has a problem or too few
// answers lie near the sample.
double SinkRecording::play_time_of(double sample) const {
    if (!problem.empty() || click_samples.empty()) return std::nan("");
    // From recorded sample to played byte by way of the first click. With it at sample 47000 and
    // byte 96000, sample 47100 is byte 96200.
    const double byte = (sample - static_cast<double>(click_samples[0])) * 2 + static_cast<double>(click_bytes[0]);
    // A line through the answers of the quarter second either side. An answer
    // is stamped when the server replies, a little after it read the sink:
    // mostly some microseconds, now and then milliseconds when the server was
    // preempted in between. So the answers lie on or above the sink's clock;
    // those well above the line are dropped and the line fitted again.
    const double window_bytes = 0.25 * sample_rate * 2;
    // The binary search needs the points in ascending order of bytes. At 48000 Hz the window
    // reaches 24,000 bytes to either side.
    auto first = std::lower_bound(clock.begin(), clock.end(), byte - window_bytes,
                                  [](const SinkClockPoint& point, double at) { return point.byte < at; });
    auto last = std::lower_bound(first, clock.end(), byte + window_bytes,
                                 [](const SinkClockPoint& point, double at) { return point.byte < at; });
    std::vector<SinkClockPoint> points(first, last);
    // Three rounds of fitting and dropping, then a fourth fit whose value is returned.
    for (int round = 0; round < 4; ++round) {
        // Tested in every round, as the dropping may also leave too few points for a line.
        if (points.size() < 8) return std::nan("");
        // Relative to the first answer, so that the sums hold microseconds.
        const double base_ns = points.front().play_ns;
        LineFit fit;
        for (const SinkClockPoint& point : points)
            fit.add(static_cast<double>(point.byte) - byte, point.play_ns - base_ns);
        // Bytes were counted from the one wanted, so the line's offset is its play time and the
        // slope is needed only for the residuals.
        const double slope = fit.slope();
        const double at = base_ns + fit.offset();
        if (round == 3) return at;
        const auto residual = [&](const SinkClockPoint& point) {
            return point.play_ns - (at + slope * (static_cast<double>(point.byte) - byte));
        };
        double squares = 0;
        for (const SinkClockPoint& point : points) squares += residual(point) * residual(point);
        // Twice the RMS, but at least 5 µs: with an RMS of 1 µs, a limit of 2 µs would throw away
        // good answers.
        const double limit = std::max(5'000.0, 2 * std::sqrt(squares / fit.count));
        // Only answers above the line go, since a delayed stamp can only make the time later.
        // Those below stay and draw the next line down.
        std::erase_if(points, [&](const SinkClockPoint& point) { return residual(point) > limit; });
    }
    return std::nan("");
}

// Positive when the sink runs fast. If 96,000 bytes, nominally 1 s at 48000 Hz, play in
// 999,900,000 ns, the result is about +100 ppm. Only the first and last points count, so a longer
// recording makes errors in them matter less.
double SinkRecording::rate_ppm() const {
    if (clock.size() < 2) return 0;
    const SinkClockPoint& first = clock.front();
    const SinkClockPoint& last = clock.back();
    const double nominal_ns = static_cast<double>(last.byte - first.byte) / 2 / sample_rate * 1e9;
    return (nominal_ns / (last.play_ns - first.play_ns) - 1) * 1e6;
}

}  // namespace taprix::bench
