// TAPRIX_AUDIO=auto — the session's sound server where one runs
// (pulse_sound.cpp), else the default sound device through PortAudio's ALSA
// host API. The callback only renders: it never allocates, locks or blocks.
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cmath>
#include <cstdint>

#include "platform/device_feed.h"
#include "platform/device_sound.h"
#include "platform/outputs.h"
#include "platform/pulse_sound.h"
#include "platform/quiet_stderr.h"

namespace taprix {

namespace {

constexpr unsigned long frames_per_buffer = 512;  // smaller buffers underran in measurements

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


class DeviceSound final : public FeedSoundOutput {
public:
    DeviceSound(int sample_rate, const ToneStyle& style, int clock_family)
        : FeedSoundOutput(sample_rate, style, clock_family, static_cast<int>(frames_per_buffer)) {}
    ~DeviceSound() override { close(); }

    bool open(PaDeviceIndex device, std::string& error);

    void close() override {
        closed_ = true;
        if (stream_ == nullptr) return;
        feed_.play_out();
        {
            QuietStderr quiet;
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            Pa_Terminate();
        }
        stream_ = nullptr;
    }

    // The stream ended on its own (the sound server went away): say so once,
    // and open the device again once it is back.
    std::string recover() override {
        if (closed_ || (stream_ != nullptr && Pa_IsStreamActive(stream_) == 1)) return {};
        std::string notice = lost_.notice();
        if (!lost_.attempt_due()) return notice;
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            Pa_Terminate();
            stream_ = nullptr;
        }
        if (reopen()) lost_.found();
        return notice;
    }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user) {
        static_cast<DeviceSound*>(user)->fill(static_cast<int16_t*>(output), frames, time, flags);
        return paContinue;
    }

    void fill(int16_t* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
              PaStreamCallbackFlags flags) noexcept {
        // PortAudio's stream time runs on another clock than our stamps (the
        // realtime clock on ALSA): take only the distance from now to the DAC
        // on its clock and place it on ours.
        const int64_t now = monotonic_ns();
        const double stream_now = Pa_GetStreamTime(stream_);
        const double dac = time->outputBufferDacTime > 0 ? time->outputBufferDacTime : stream_now + output_latency_s_;
        feed_.fill(output, frames, now + std::llround((dac - stream_now) * 1e9), (flags & paOutputUnderflow) != 0);
    }

    bool reopen() {
        if (Pa_Initialize() != paNoError) return false;
        const PaDeviceIndex device = default_device();
        std::string error;
        feed_.restart_mapping();  // no audio thread runs now
        if (device != paNoDevice && open(device, error)) return true;
        Pa_Terminate();
        return false;
    }

    PaStream* stream_ = nullptr;
    bool closed_ = false;
    LostDevice lost_;  // the stream ended without close()
    double output_latency_s_ = 0;
};

bool DeviceSound::open(PaDeviceIndex device, std::string& error) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info != nullptr && info->name != nullptr) feed_.set_device_name(std::string("ALSA ") + info->name);
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.05;
    PaError result = Pa_OpenStream(&stream_, nullptr, &parameters, feed_.sample_rate(), frames_per_buffer,
                                   paClipOff, &DeviceSound::callback, this);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be opened (") + Pa_GetErrorText(result) +
                "); running silent";
        stream_ = nullptr;
        return false;
    }
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream_)) output_latency_s_ = stream_info->outputLatency;
    feed_.begin_warm_up();
    result = Pa_StartStream(stream_);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be started (") + Pa_GetErrorText(result) +
                "); running silent";
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    // Silence plays until the mapping from stamps to samples has settled,
    // before the menu is shown: the first sounding is as exact as the last.
    if (!feed_.finish_warm_up()) {
        error = "taprix: the sound device does not play; running silent";
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    return true;
}

}  // namespace

bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report) {
    const auto* device = dynamic_cast<const FeedSoundOutput*>(sound);
    if (device == nullptr) return false;
    device->report(report);
    return true;
}

static std::unique_ptr<SoundOutput> open_default_device(const ToneStyle& style, int clock_family, std::string& error) {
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
        auto sound = std::make_unique<DeviceSound>(rate, style, clock_family);
        if (sound->open(device, error)) return sound;
        Pa_Terminate();
        return nullptr;
    }
    Pa_Terminate();
    error = "taprix: the sound device takes neither 48000 nor 44100 Hz mono; running silent";
    return nullptr;
}

std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error) {
    // The session's sound server where one runs: it says exactly when each
    // frame plays. Else (or when its stream fails) ALSA's default device.
    std::string server_error;
    std::unique_ptr<SoundOutput> sound;
    {
        QuietStderr quiet;
        sound = open_pulse_sound(style, clock_family, server_error);
    }
    if (!sound) sound = open_default_device(style, clock_family, error);
    if (!sound && !server_error.empty()) error = server_error;
    if (sound) send_library_output_away();
    return sound;
}

}  // namespace taprix
