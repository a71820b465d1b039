#include "platform/device_feed.h"
#include "platform/system.h"

#include <algorithm>
#include <cmath>

namespace taprix {

namespace {

constexpr int64_t warm_up_limit_ns = 3'000'000'000;
// What the device has not yet asked for when an event is made must cover the
// program thread's stalls: with every core busy, a wait on a shared machine
// was seen to end up to 21 ms late (one in a hundred over 8 ms).
constexpr int64_t minimum_margin_ns = 20'000'000;
constexpr int64_t warm_up_latency_ns = 200'000'000;
constexpr int64_t poll_ns = 5'000'000;
// How often the device thread looks whether its stream still plays, and
// whether an attempt to find the device again is due.
constexpr int64_t watch_period_ns = 100'000'000;
// How long the end waits for the device thread to close its stream; a
// library that hangs there is left to it.
constexpr int64_t close_limit_ns = 1'500'000'000;

void store_max(std::atomic<int64_t>& slot, int64_t value) noexcept {
    int64_t seen = slot.load(std::memory_order_relaxed);
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

// ---- the feed ----

DeviceFeed::DeviceFeed(int sample_rate, const ToneStyle& style, int clock_family, int frames_per_buffer)
    : renderer_(sample_rate, style, clock_family, 0),
      lead_ns_(style.shape == WaveShape::sine ? style.ramp_ns / 2 : 0),
      frames_per_buffer_(frames_per_buffer) {}

void DeviceFeed::restart_mapping() noexcept {
    anchored_ = false;
    const int64_t now = monotonic_ns();
    renderer_.anchor(now);
    renderer_.hold(now, false);
    opens_.fetch_add(1, std::memory_order_relaxed);
}

void DeviceFeed::begin_warm_up() noexcept {
    if (!latency_set_) renderer_.set_latency_ns(warm_up_latency_ns);
    started_ns_ = monotonic_ns();
}

bool DeviceFeed::finish_warm_up(const std::function<bool()>& lost) {
    const auto waited_too_long = [&] { return lost() || monotonic_ns() - started_ns_ >= warm_up_limit_ns; };
    while (!waited_too_long() && !renderer_.settled()) sleep_until_ns(monotonic_ns() + poll_ns);
    // A few more buffers at the settled pace for the render-ahead.
    for (const int64_t seen = callbacks_.load(); callbacks_.load() < seen + 4 && !waited_too_long();)
        sleep_until_ns(monotonic_ns() + poll_ns);
    if (callbacks_.load() == 0 || lost()) return false;
    const int64_t latency = latency_for(max_ahead_ns_.load());
    if (latency_set_) {
        // The program may be sounding: only raised, and by fill() between elements.
        store_max(wanted_latency_ns_, latency);
    } else {
        renderer_.set_latency_ns(latency);
        latency_set_ = true;
    }
    return true;
}

int64_t DeviceFeed::late_limit_ns() const noexcept {
    return std::max<int64_t>(0, renderer_.latency_ns() - max_ahead_ns_.load(std::memory_order_relaxed));
}

void DeviceFeed::play_out() noexcept {
    renderer_.post(ToneEventKind::off, 0, monotonic_ns());
    const int64_t buffer_ns = int64_t{frames_per_buffer_} * 1'000'000'000 / renderer_.sample_rate();
    const int64_t deadline = monotonic_ns() + renderer_.latency_ns() + 4 * buffer_ns + 50'000'000;
    while (monotonic_ns() < deadline && (!renderer_.idle() || renderer_.sounding()))
        sleep_until_ns(monotonic_ns() + 2'000'000);
    renderer_.silence();
}

void DeviceFeed::fill(int16_t* out, std::size_t frames, int64_t play_ns, bool underflow) noexcept {
    const int64_t cpu_start = thread_cpu_ns();
    const int64_t now = monotonic_ns();
    if (underflow) underflows_.fetch_add(1, std::memory_order_relaxed);
    if (!anchored_ || underflow || remap_.exchange(false, std::memory_order_acq_rel)) {
        renderer_.anchor(play_ns);
        anchored_ = true;
    } else {
        renderer_.follow(play_ns);
    }
    const int64_t ahead =
        std::llround(renderer_.play_time_of(renderer_.next_sample() + static_cast<int64_t>(frames))) - now;
    store_max(max_ahead_ns_, ahead);
    // An edge came too late for its sample, or a stream opened again asks
    // for more: raise the latency, but only between elements so that no
    // element in progress changes length.
    if (renderer_.idle() && !renderer_.sounding()) {
        int64_t wanted = wanted_latency_ns_.exchange(0, std::memory_order_relaxed);
        if (renderer_.late_edges() != late_seen_) {
            late_seen_ = renderer_.late_edges();
            wanted = std::max(wanted, latency_for(max_ahead_ns_.load()));
        }
        if (wanted > renderer_.latency_ns()) renderer_.set_latency_ns(wanted);
    }
    renderer_.render(out, frames);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    callback_cpu_ns_.fetch_add(thread_cpu_ns() - cpu_start, std::memory_order_relaxed);
}

int64_t DeviceFeed::latency_for(int64_t max_ahead) const noexcept {
    // The margin (or a quarter, if more) above the largest render-ahead,
    // whole milliseconds; a sine starts to rise half a ramp before its edge.
    int64_t latency = max_ahead + std::max(minimum_margin_ns, max_ahead / 4);
    latency += lead_ns_;
    return (latency + 999'999) / 1'000'000 * 1'000'000;
}

void DeviceFeed::report(DeviceSoundReport& report) const {
    report.device_name = device_name_;
    report.sample_rate = renderer_.sample_rate();
    report.frames_per_buffer = frames_per_buffer_;
    report.latency_ns = renderer_.latency_ns();
    report.max_ahead_ns = max_ahead_ns_.load();
    report.underflows = underflows_.load();
    report.late_edges = renderer_.late_edges();
    report.dropped_events = renderer_.dropped_events();
    report.sample_period_ppm = renderer_.device_rate_ppm();
    report.callbacks = callbacks_.load();
    report.callback_cpu_s = static_cast<double>(callback_cpu_ns_.load()) / 1e9;
    report.running_s = static_cast<double>(monotonic_ns() - started_ns_) / 1e9;
    report.opens = opens_.load();
}

DeviceFeed& DeviceFeeds::make(int sample_rate, int frames_per_buffer) {
    DeviceFeed* feed = current();
    if (feed == nullptr || feed->sample_rate() != sample_rate || feed->frames_per_buffer() != frames_per_buffer) {
        feeds_.push_back(std::make_unique<DeviceFeed>(sample_rate, style_, clock_family_, frames_per_buffer));
        feed = feeds_.back().get();
    }
    feed->restart_mapping();
    current_.store(feed, std::memory_order_release);
    return *feed;
}

// ---- looking for a device again ----

void RetrySchedule::failed(int64_t now_ns) noexcept {
    constexpr int64_t first_ns = 2'000'000'000;
    constexpr int64_t longest_ns = 64'000'000'000;
    interval_ns_ = !costly_ || interval_ns_ == 0 ? first_ns : std::min(longest_ns, interval_ns_ * 2);
    next_ns_ = now_ns + interval_ns_;
}

std::string LostDevice::notice() {
    const int64_t losses = losses_.load(std::memory_order_acquire);
    if (losses == told_) return {};
    told_ = losses;
    return "taprix: the sound device was lost; it is opened again once it is back";
}

// ---- the output ----

namespace {

enum class Phase { opening, playing, silent };

}  // namespace

struct FeedSoundOutput::Shared {
    Shared(std::unique_ptr<DeviceBackEnd> back_end_given, const ToneStyle& style, int clock_family)
        : back_end(std::move(back_end_given)), feeds(style, clock_family, [this] { tell(answered); }) {}

    // Sets a flag under the lock and wakes whoever waits for it.
    void tell(bool& flag) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            flag = true;
        }
        changed.notify_all();
    }
    void attempt(bool first);
    void run();

    std::unique_ptr<DeviceBackEnd> back_end;  // the device thread's alone
    DeviceFeeds feeds;
    std::atomic<Phase> phase{Phase::opening};
    LostDevice lost;
    std::mutex mutex;
    std::condition_variable changed;
    // Under the mutex.
    bool answered = false;     // the first attempt's device answered
    bool first_done = false;   // the first attempt ended
    bool stop = false;         // the program ends
    bool finished = false;     // the device thread closed its stream
    std::string first_error;   // why the first attempt found nothing to play on
};

void FeedSoundOutput::Shared::attempt(bool first) {
    std::string error;
    const DeviceBackEnd::Opened opened = back_end->open_stream(feeds, error);
    phase.store(opened == DeviceBackEnd::Opened::playing ? Phase::playing : Phase::silent, std::memory_order_release);
    if (!first) return;
    if (opened != DeviceBackEnd::Opened::playing && error.empty())
        error = "taprix: no sound device could be opened; running silent";
    {
        std::lock_guard<std::mutex> lock(mutex);
        first_done = true;
        if (opened != DeviceBackEnd::Opened::playing) first_error = error;
    }
    changed.notify_all();
}

void FeedSoundOutput::Shared::run() {
    attempt(true);
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
        changed.wait_for(lock, std::chrono::nanoseconds(watch_period_ns));
        if (stop) break;
        lock.unlock();
        if (phase.load() == Phase::playing && back_end->stream_lost()) {
            back_end->close_stream();
            phase.store(Phase::silent);
            lost.lost();
        }
        // The back end skips a route whose next attempt is not yet due.
        if (phase.load() == Phase::silent) attempt(false);
        lock.lock();
    }
    lock.unlock();
    back_end->close_stream();
    tell(finished);
}

FeedSoundOutput::FeedSoundOutput(std::unique_ptr<DeviceBackEnd> back_end, const ToneStyle& style, int clock_family)
    : shared_(std::make_shared<Shared>(std::move(back_end), style, clock_family)) {}

FeedSoundOutput::~FeedSoundOutput() { close(); }

bool FeedSoundOutput::open(std::string& error) {
    // The device thread takes no signals (they are the program thread's)
    // and holds the shared state: a library that never returns keeps it.
    start_thread_without_signals([shared = shared_] { shared->run(); }).detach();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    Shared& shared = *shared_;
    const bool settled = shared.changed.wait_for(lock, std::chrono::nanoseconds(AnswerLimitNs),
                                                 [&shared] { return shared.answered || shared.first_done; });
    if (shared.first_done && !shared.first_error.empty()) {
        error = shared.first_error;
        // Nothing to look for again: a device that is not there is not waited for.
        lock.unlock();
        close();
        return false;
    }
    if (!settled) {
        // Said now; the device is looked for beside the program, and no sounding waits for it.
        error = "taprix: the sound device does not answer; running silent until it does";
        failure_told_ = true;
        start_given_up_ = true;
    }
    return true;
}

void FeedSoundOutput::post(ToneEventKind kind, uint16_t divisor, int64_t stamp_ns) noexcept {
    DeviceFeed* feed = shared_->feeds.current();
    if (feed == nullptr) return;
    // A feed of a new stream takes up the tone the program set.
    if (feed != posted_to_) {
        posted_to_ = feed;
        if (divisor_ != 0 && kind != ToneEventKind::divisor) feed->post(ToneEventKind::divisor, divisor_, stamp_ns);
    }
    feed->post(kind, divisor, stamp_ns);
}

int64_t FeedSoundOutput::late_limit_ns() const {
    const DeviceFeed* feed = shared_->feeds.current();
    return feed != nullptr && shared_->phase.load() == Phase::playing ? feed->late_limit_ns() : 0;
}

int64_t FeedSoundOutput::heard_delay_ns() const {
    const DeviceFeed* feed = shared_->feeds.current();
    return feed != nullptr && shared_->phase.load() == Phase::playing ? feed->latency_ns() : 0;
}

bool FeedSoundOutput::starting() const {
    return !start_given_up_ && !closed_ && shared_->phase.load() == Phase::opening;
}

void FeedSoundOutput::wait_until_started() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait_for(lock, std::chrono::nanoseconds(StartLimitNs),
                              [this] { return shared_->phase.load() != Phase::opening; });
    // A device still not there is not waited for again; it may come later.
    if (shared_->phase.load() == Phase::opening) start_given_up_ = true;
}

void FeedSoundOutput::emergency_silence() noexcept {
    if (DeviceFeed* feed = shared_->feeds.current()) feed->silence();
}

void FeedSoundOutput::hold() noexcept {
    if (DeviceFeed* feed = shared_->feeds.current()) feed->hold();
}

void FeedSoundOutput::cut(int64_t from_ns) noexcept {
    if (DeviceFeed* feed = shared_->feeds.current()) feed->cut(from_ns);
}

void FeedSoundOutput::release() noexcept {
    if (DeviceFeed* feed = shared_->feeds.current()) feed->release();
}

std::string FeedSoundOutput::recover() {
    if (closed_) return {};
    if (!failure_told_) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->first_done && !shared_->first_error.empty()) {
            failure_told_ = true;
            return shared_->first_error;
        }
    }
    return shared_->lost.notice();
}

void FeedSoundOutput::close() {
    if (closed_) return;
    closed_ = true;
    if (shared_->phase.load() == Phase::playing) shared_->feeds.current()->play_out();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, std::chrono::nanoseconds(close_limit_ns), [this] { return shared_->finished; });
}

void FeedSoundOutput::report(DeviceSoundReport& report) const {
    if (const DeviceFeed* feed = shared_->feeds.current()) feed->report(report);
}

bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report) {
    const auto* device = dynamic_cast<const FeedSoundOutput*>(sound);
    if (device == nullptr) return false;
    device->report(report);
    return true;
}

}  // namespace taprix
