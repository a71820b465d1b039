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

void store_max(std::atomic<int64_t>& slot, int64_t value) noexcept {
    int64_t seen = slot.load(std::memory_order_relaxed);
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

DeviceFeed::DeviceFeed(int sample_rate, const ToneStyle& style, int clock_family, int frames_per_buffer)
    : renderer_(sample_rate, style, clock_family, 0),
      lead_ns_(style.shape == WaveShape::sine ? style.ramp_ns / 2 : 0),
      frames_per_buffer_(frames_per_buffer) {}

void DeviceFeed::begin_warm_up() noexcept {
    renderer_.set_latency_ns(warm_up_latency_ns);
    started_ns_ = monotonic_ns();
}

bool DeviceFeed::finish_warm_up() noexcept {
    const auto waited_too_long = [this] { return monotonic_ns() - started_ns_ >= warm_up_limit_ns; };
    while (!waited_too_long() && !renderer_.settled()) sleep_until_ns(monotonic_ns() + poll_ns);
    // A few more buffers at the settled pace for the render-ahead.
    for (const int64_t seen = callbacks_.load(); callbacks_.load() < seen + 4 && !waited_too_long();)
        sleep_until_ns(monotonic_ns() + poll_ns);
    if (callbacks_.load() == 0) return false;
    renderer_.set_latency_ns(latency_for(max_ahead_ns_.load()));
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
    // An edge came too late for its sample: raise the latency, but only
    // between elements so that no element in progress changes length.
    if (renderer_.late_edges() != late_seen_ && renderer_.idle() && !renderer_.sounding()) {
        late_seen_ = renderer_.late_edges();
        renderer_.set_latency_ns(std::max(renderer_.latency_ns(), latency_for(max_ahead_ns_.load())));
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

bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report) {
    const auto* device = dynamic_cast<const FeedSoundOutput*>(sound);
    if (device == nullptr) return false;
    device->report(report);
    return true;
}

std::string FeedSoundOutput::recover() {
    if (closed_ || !stream_lost()) return {};
    std::string notice = lost_.notice();
    if (!lost_.attempt_due()) return notice;
    if (reopen()) {
        lost_.found();
        // A device opened again takes up the tone the program set.
        if (divisor_ != 0) post(ToneEventKind::divisor, divisor_, monotonic_ns());
    }
    return notice;
}

void FeedSoundOutput::close() {
    if (closed_) return;
    closed_ = true;
    if (feed_ && !stream_lost()) feed_->play_out();
    close_stream();
}

DeviceFeed& FeedSoundOutput::make_feed(int sample_rate, int frames_per_buffer) {
    if (feed_ && feed_->sample_rate() == sample_rate && feed_->frames_per_buffer() == frames_per_buffer) {
        feed_->restart_mapping();
        return *feed_;
    }
    auto feed = std::make_unique<DeviceFeed>(sample_rate, style_, clock_family_, frames_per_buffer);
    signal_feed_.store(feed.get());
    if (feed_) retired_feeds_.push_back(std::move(feed_));
    feed_ = std::move(feed);
    return *feed_;
}

std::string LostDevice::notice() {
    if (told_) return {};
    told_ = true;
    return "taprix: the sound device was lost; it is opened again once it is back";
}

bool LostDevice::attempt_due() noexcept {
    constexpr int64_t attempt_interval_ns = 2'000'000'000;
    const int64_t now = monotonic_ns();
    if (now - last_attempt_ns_ < attempt_interval_ns) return false;
    last_attempt_ns_ = now;
    return true;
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
}

}  // namespace taprix
