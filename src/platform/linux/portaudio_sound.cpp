// The default sound device through PortAudio's ALSA host API, where no
// sound server runs. The callback only renders: it never allocates, locks or
// blocks. Everything else runs on the device thread of FeedSoundOutput: ALSA
// may wait there without limit (its pulse plugin, with a server that never
// answers).
#include "platform/linux/portaudio_sound.h"

#include <portaudio.h>

#include <cmath>
#include <cstdint>

#include "platform/system.h"

namespace taprix {

namespace {

constexpr unsigned long frames_per_buffer = 512;  // smaller buffers underran in measurements

// The default output device: ALSA's default (which reaches PulseAudio and
// PipeWire), else PortAudio's. Needs Pa_Initialize.
PaDeviceIndex default_device() {
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    const PaHostApiInfo* host = alsa >= 0 ? Pa_GetHostApiInfo(alsa) : nullptr;
    return host != nullptr ? host->defaultOutputDevice : Pa_GetDefaultOutputDevice();
}

class PortAudioBackEnd final : public DeviceBackEnd {
public:
    ~PortAudioBackEnd() override { close_stream(); }

    Opened open_stream(DeviceFeeds& feeds, std::string& error) override;
    // The stream ended on its own (the sound server went away).
    bool stream_lost() override { return stream_ == nullptr || Pa_IsStreamActive(stream_) != 1; }
    void close_stream() override {
        if (stream_ != nullptr) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        if (initialized_) Pa_Terminate();
        initialized_ = false;
    }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user) {
        static_cast<PortAudioBackEnd*>(user)->fill(static_cast<int16_t*>(output), frames, time, flags);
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
        feed_->fill(output, frames, now + std::llround((dac - stream_now) * 1e9), (flags & paOutputUnderflow) != 0);
    }

    bool start(PaDeviceIndex device, int rate, DeviceFeeds& feeds, std::string& error);

    bool initialized_ = false;
    DeviceFeed* feed_ = nullptr;  // set before the stream starts
    PaStream* stream_ = nullptr;
    double output_latency_s_ = 0;
};

DeviceBackEnd::Opened PortAudioBackEnd::open_stream(DeviceFeeds& feeds, std::string& error) {
    close_stream();
    if (Pa_Initialize() != paNoError) return Opened::no_device;
    initialized_ = true;
    const PaDeviceIndex device = default_device();
    if (device == paNoDevice) {
        close_stream();
        return Opened::no_device;
    }
    for (const int rate : {48000, 44100}) {
        PaStreamParameters probe{device, 1, paInt16, 0.05, nullptr};
        if (Pa_IsFormatSupported(nullptr, &probe, rate) != paFormatIsSupported) continue;
        if (start(device, rate, feeds, error)) return Opened::playing;
        close_stream();
        return Opened::not_playing;
    }
    close_stream();
    error = "taprix: the sound device takes neither 48000 nor 44100 Hz mono; running silent";
    return Opened::not_playing;
}

bool PortAudioBackEnd::start(PaDeviceIndex device, int rate, DeviceFeeds& feeds, std::string& error) {
    feed_ = &feeds.make(rate, static_cast<int>(frames_per_buffer));
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info != nullptr && info->name != nullptr) feed_->set_device_name(std::string("ALSA ") + info->name);
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.05;
    PaError result = Pa_OpenStream(&stream_, nullptr, &parameters, rate, frames_per_buffer, paClipOff,
                                   &PortAudioBackEnd::callback, this);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be opened (") + Pa_GetErrorText(result) +
                "); running silent";
        stream_ = nullptr;
        return false;
    }
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream_)) output_latency_s_ = stream_info->outputLatency;
    feed_->begin_warm_up();
    result = Pa_StartStream(stream_);
    if (result != paNoError) {
        error = std::string("taprix: the sound device could not be started (") + Pa_GetErrorText(result) +
                "); running silent";
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    feeds.answered();
    // Silence plays until the mapping from stamps to samples has settled:
    // the first sounding is as exact as the last.
    if (!feed_->finish_warm_up([this] { return Pa_IsStreamActive(stream_) != 1; })) {
        error = "taprix: the sound device does not play; running silent";
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<DeviceBackEnd> make_portaudio_back_end() { return std::make_unique<PortAudioBackEnd>(); }

}  // namespace taprix
