// TAPRIX_AUDIO=auto — the default sound device through PortAudio's ALSA host
// API (which reaches PulseAudio and PipeWire through ALSA's pulse plugin).
// The callback only renders: it never allocates, locks or blocks.
#include <fcntl.h>
#include <portaudio.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/device_sound.h"
#include "platform/outputs.h"
#include "platform/quiet_stderr.h"
#include "platform/tone_renderer.h"

namespace taprix {

namespace {

constexpr unsigned long frames_per_buffer = 512;  // smaller buffers underran in measurements
constexpr int64_t warm_up_limit_ns = 3'000'000'000;
// What the device has not yet asked for when an event is made must cover the
// program thread's stalls: with every core busy, a wait on this kind of
// shared machine was seen to end up to 21 ms late (one in a hundred over 8 ms).
constexpr int64_t minimum_margin_ns = 20'000'000;

int64_t thread_cpu_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void store_max(std::atomic<int64_t>& slot, int64_t value) noexcept {
    int64_t seen = slot.load(std::memory_order_relaxed);
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// PortAudio and ALSA report their own troubles ("Expression ... failed",
// "underrun occurred") on stderr from the audio thread, over the drill's
// screen. Once a device plays, stderr leads nowhere; a sanitizer still
// reports on the terminal.
void send_library_output_away() {
    static bool sent = false;
    if (sent) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
#if defined(__SANITIZE_ADDRESS__)
    const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (terminal >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(terminal)));
#endif
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    sent = true;
}

// The default output device: ALSA's default (which reaches PulseAudio and
// PipeWire), else PortAudio's. Needs Pa_Initialize.
PaDeviceIndex default_device() {
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    const PaHostApiInfo* host = alsa >= 0 ? Pa_GetHostApiInfo(alsa) : nullptr;
    return host != nullptr ? host->defaultOutputDevice : Pa_GetDefaultOutputDevice();
}

// A lost device is looked for again at most this often, at the program's
// waits for the learner (an attempt with the server gone costs little; one
// with it back may take the warm-up).
constexpr int64_t reopen_interval_ns = 2'000'000'000;

class DeviceSound final : public SoundOutput {
public:
    DeviceSound(int sample_rate, WaveShape shape, int clock_family)
        : renderer_(sample_rate, shape, clock_family, 0), shape_(shape) {}
    ~DeviceSound() override { close(); }

    bool open(PaDeviceIndex device, std::string& error);

    void on(int64_t at_ns) override { renderer_.post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { renderer_.post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        renderer_.post(ToneEventKind::divisor, divisor, at_ns);
    }
    // What the device has not yet asked for when an event is made.
    int64_t late_limit_ns() const override {
        return std::max<int64_t>(0, renderer_.latency_ns() - max_ahead_ns_.load(std::memory_order_relaxed));
    }

    void close() override {
        closed_ = true;
        if (stream_ == nullptr) return;
        renderer_.post(ToneEventKind::off, 0, monotonic_ns());
        // Let what was commanded play out: the latency and a few buffers, no more.
        const int64_t buffer_ns = static_cast<int64_t>(frames_per_buffer) * 1'000'000'000 / renderer_.sample_rate();
        const int64_t deadline = monotonic_ns() + renderer_.latency_ns() + 4 * buffer_ns + 50'000'000;
        const timespec pause{0, 2'000'000};
        while (monotonic_ns() < deadline && (!renderer_.idle() || renderer_.sounding())) nanosleep(&pause, nullptr);
        renderer_.silence();
        {
            QuietStderr quiet;
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            Pa_Terminate();
        }
        stream_ = nullptr;
    }

    void emergency_silence() noexcept override { renderer_.silence(); }
    // Ctrl-Z: silent from the next sample the stream asks for (what it holds
    // already plays), and sounding again after the continue. The stream stood
    // still while stopped, so the mapping to its samples is made afresh at the
    // next callback.
    void hold() noexcept override { renderer_.hold(monotonic_ns(), false); }
    void release() noexcept override { reanchor_.store(true, std::memory_order_release); }

    // The stream ended on its own (the sound server went away): say so once,
    // and open the device again once it is back.
    std::string recover() override {
        if (closed_ || (stream_ != nullptr && Pa_IsStreamActive(stream_) == 1)) return {};
        std::string notice;
        if (!lost_) {
            lost_ = true;
            notice = "taprix: the sound device was lost; it is opened again once it is back";
        }
        const int64_t now = monotonic_ns();
        if (now - last_reopen_ns_ < reopen_interval_ns) return notice;
        last_reopen_ns_ = now;
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            Pa_Terminate();
            stream_ = nullptr;
        }
        if (reopen()) lost_ = false;
        return notice;
    }

    void report(DeviceSoundReport& report) const {
        report.device_name = device_name_;
        report.sample_rate = renderer_.sample_rate();
        report.frames_per_buffer = static_cast<int>(frames_per_buffer);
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

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user) {
        static_cast<DeviceSound*>(user)->fill(static_cast<int16_t*>(output), frames, time, flags);
        return paContinue;
    }

    void fill(int16_t* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
              PaStreamCallbackFlags flags) noexcept {
        const int64_t cpu_start = thread_cpu_ns();
        // PortAudio's stream time runs on another clock than our stamps (the
        // realtime clock on ALSA): take only the distance from now to the DAC
        // on its clock and place it on ours.
        const int64_t now = monotonic_ns();
        const double stream_now = Pa_GetStreamTime(stream_);
        const double dac = time->outputBufferDacTime > 0 ? time->outputBufferDacTime : stream_now + output_latency_s_;
        const int64_t play_ns = now + std::llround((dac - stream_now) * 1e9);
        const bool underflow = (flags & paOutputUnderflow) != 0;
        if (underflow) underflows_.fetch_add(1, std::memory_order_relaxed);
        if (!anchored_ || underflow || reanchor_.exchange(false, std::memory_order_acq_rel)) {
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
        renderer_.render(output, frames);
        callbacks_.fetch_add(1, std::memory_order_relaxed);
        callback_cpu_ns_.fetch_add(thread_cpu_ns() - cpu_start, std::memory_order_relaxed);
    }

    int64_t latency_for(int64_t max_ahead) const noexcept {
        // The margin (or a quarter, if more) above the largest render-ahead,
        // whole milliseconds; a sine starts to rise half a ramp before its edge.
        int64_t latency = max_ahead + std::max(minimum_margin_ns, max_ahead / 4);
        if (shape_ == WaveShape::sine) latency += sine_ramp_ns / 2;
        return (latency + 999'999) / 1'000'000 * 1'000'000;
    }

    bool reopen() {
        if (Pa_Initialize() != paNoError) return false;
        const PaDeviceIndex device = default_device();
        std::string error;
        // No audio thread runs now: the new stream starts unmapped and unsettled.
        anchored_ = false;
        renderer_.anchor(monotonic_ns());
        if (device != paNoDevice && open(device, error)) return true;
        Pa_Terminate();
        return false;
    }

    ToneRenderer renderer_;
    WaveShape shape_;
    PaStream* stream_ = nullptr;
    bool closed_ = false;
    bool lost_ = false;         // the stream ended without close(): said once
    int64_t last_reopen_ns_ = 0;
    std::string device_name_;
    double output_latency_s_ = 0;
    int64_t started_ns_ = 0;
    std::atomic<bool> reanchor_{false};  // set after a stop, taken by the callback
    // Audio thread only.
    bool anchored_ = false;
    int64_t late_seen_ = 0;
    // Read by report().
    std::atomic<int64_t> max_ahead_ns_{0};
    std::atomic<int64_t> underflows_{0};
    std::atomic<int64_t> callbacks_{0};
    std::atomic<int64_t> callback_cpu_ns_{0};
};

bool DeviceSound::open(PaDeviceIndex device, std::string& error) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info != nullptr && info->name != nullptr) device_name_ = info->name;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.05;
    PaError result = Pa_OpenStream(&stream_, nullptr, &parameters, renderer_.sample_rate(), frames_per_buffer,
                                   paClipOff, &DeviceSound::callback, this);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be opened (") + Pa_GetErrorText(result) +
                "); running silent";
        stream_ = nullptr;
        return false;
    }
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream_)) output_latency_s_ = stream_info->outputLatency;
    // Until the render-ahead is known, place events as late as anything seen.
    renderer_.set_latency_ns(200'000'000);
    started_ns_ = monotonic_ns();
    result = Pa_StartStream(stream_);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be started (") + Pa_GetErrorText(result) +
                "); running silent";
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    // Play silence until the mapping from stamps to samples has settled (the
    // start often stalls for a second), watching how far ahead the device
    // asks for samples.
    const timespec pause{0, 5'000'000};
    while (monotonic_ns() - started_ns_ < warm_up_limit_ns && !renderer_.settled()) nanosleep(&pause, nullptr);
    // A few more buffers at the settled pace for the render-ahead.
    for (const int64_t seen = callbacks_.load(); callbacks_.load() < seen + 4 &&
                                                 monotonic_ns() - started_ns_ < warm_up_limit_ns;)
        nanosleep(&pause, nullptr);
    if (callbacks_.load() == 0) {
        error = "taprix: the sound device does not play; running silent";
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    renderer_.set_latency_ns(latency_for(max_ahead_ns_.load()));
    return true;
}

}  // namespace

bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report) {
    const auto* device = dynamic_cast<const DeviceSound*>(sound);
    if (device == nullptr) return false;
    device->report(report);
    return true;
}

static std::unique_ptr<SoundOutput> open_default_device(WaveShape shape, int clock_family, std::string& error) {
    QuietStderr quiet;
    if (Pa_Initialize() != paNoError) {
        error = "taprix: no sound device could be opened; running silent";
        return nullptr;
    }
    const PaDeviceIndex device = default_device();
    if (device == paNoDevice) {
        Pa_Terminate();
        error = "taprix: no sound device could be opened; running silent";
        return nullptr;
    }
    for (const int rate : {48000, 44100}) {
        PaStreamParameters probe{device, 1, paInt16, 0.05, nullptr};
        if (Pa_IsFormatSupported(nullptr, &probe, rate) != paFormatIsSupported) continue;
        auto sound = std::make_unique<DeviceSound>(rate, shape, clock_family);
        if (sound->open(device, error)) return sound;
        Pa_Terminate();
        return nullptr;
    }
    Pa_Terminate();
    error = "taprix: the sound device takes neither 48000 nor 44100 Hz mono; running silent";
    return nullptr;
}

std::unique_ptr<SoundOutput> open_device_sound(WaveShape shape, int clock_family, std::string& error) {
    auto sound = open_default_device(shape, clock_family, error);
    if (sound) send_library_output_away();
    return sound;
}

}  // namespace taprix
