// TAPRIX_AUDIO=auto on Windows — the default sound device through WASAPI in
// shared mode, event-driven. IAudioClock gives the device's play position
// together with the performance counter reading it was taken at, the clock
// monotonic_ns reads, so the renderer places every edge at the sample of its
// stamp without guessing the time of a callback. The audio thread only
// renders: it never allocates, locks or blocks on the program thread.
#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "platform/delay_clock.h"
#include "platform/device_feed.h"
#include "platform/backend.h"
#include "platform/system.h"

namespace taprix {

namespace {

constexpr REFERENCE_TIME requested_buffer_hns = 200'000;  // 20 ms; the engine rounds to its period
constexpr DWORD wake_limit_ms = 200;  // a device that stalls does not hold the thread
constexpr std::size_t chunk_frames = 512;
// Beyond the render-ahead, what the engine and the sound server may still hold.
constexpr int64_t drain_margin_ns = 100'000'000;

template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface** out() {
        reset();
        return &pointer_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

// The shared-mode mix format, as far as taprix writes it: every channel gets
// the same mono sample.
enum class SampleKind { float32, int16, int32 };

bool sample_kind_of(const WAVEFORMATEX& format, SampleKind& kind) {
    GUID sub_format{};
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22)
        sub_format = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
    const bool is_float = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT || sub_format == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    const bool is_pcm = format.wFormatTag == WAVE_FORMAT_PCM || sub_format == KSDATAFORMAT_SUBTYPE_PCM;
    if (is_float && format.wBitsPerSample == 32) kind = SampleKind::float32;
    else if (is_pcm && format.wBitsPerSample == 16) kind = SampleKind::int16;
    else if (is_pcm && format.wBitsPerSample == 32) kind = SampleKind::int32;
    else return false;
    return true;
}

constexpr const char* no_device_line = "taprix: no sound device could be opened; running silent";

class WasapiBackEnd final : public DeviceBackEnd {
public:
    ~WasapiBackEnd() override { close_stream(); }

    // Starts the audio thread on the default device and waits until it
    // plays and has settled.
    Opened open_stream(DeviceFeeds& feeds, std::string& error) override {
        close_stream();
        stop_.store(false);
        lost_.store(false);
        feeds_ = &feeds;
        std::promise<std::string> opened;
        std::future<std::string> result = opened.get_future();
        thread_ = std::thread([this, &opened] { run(opened); });
        error = result.get();
        if (error.empty()) {
            feeds.answered();
            if (!feed_->finish_warm_up([this] { return lost_.load(); }))
                error = "taprix: the sound device does not play; running silent";
        }
        if (error.empty()) return Opened::playing;
        stop_thread();
        if (error != no_device_line) return Opened::not_playing;
        error.clear();
        return Opened::no_device;
    }

    // The device went away (unplugged, or its driver reset); the default
    // device, perhaps another one now, is opened again.
    bool stream_lost() override { return lost_.load() || !thread_.joinable(); }
    void close_stream() override {
        if (!thread_.joinable()) return;
        // Stop() drops what the audio engine still holds, unlike a stream
        // that is drained: the last samples rendered (silence from here)
        // reach the speaker first, so the last element keeps its length.
        if (!lost_.load()) sleep_until_ns(monotonic_ns() + feed_->render_ahead_ns() + drain_margin_ns);
        stop_thread();
    }

private:
    void stop_thread() {
        stop_.store(true);
        if (wake_ != nullptr) SetEvent(wake_);
        if (thread_.joinable()) thread_.join();
        if (wake_ != nullptr) CloseHandle(wake_);
        wake_ = nullptr;
    }

    // The audio thread: everything COM is made, used and released here.
    void run(std::promise<std::string>& opened) {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            ComRef<IAudioClient> client;
            ComRef<IAudioRenderClient> render;
            ComRef<IAudioClock> clock;
            std::string error = start_device(client, render, clock);
            const bool started = error.empty();
            opened.set_value(std::move(error));  // `opened` is gone after this
            if (started) {
                DWORD task = 0;
                const HANDLE priority = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task);
                feed_loop(*client.get(), *render.get(), *clock.get());
                if (!stop_.load()) lost_.store(true);
                if (priority != nullptr) AvRevertMmThreadCharacteristics(priority);
                client->Stop();
            }
        }
        if (SUCCEEDED(com)) CoUninitialize();
    }

    std::string start_device(ComRef<IAudioClient>& client, ComRef<IAudioRenderClient>& render,
                             ComRef<IAudioClock>& clock) {
        const std::string none = no_device_line;
        ComRef<IMMDeviceEnumerator> devices;
        ComRef<IMMDevice> device;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    devices.out_void())) ||
            FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.out())) ||
            FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void())))
            return none;
        WAVEFORMATEX* mix = nullptr;
        if (FAILED(client->GetMixFormat(&mix))) return none;
        const bool usable = sample_kind_of(*mix, kind_);
        channels_ = mix->nChannels;
        const int sample_rate = static_cast<int>(mix->nSamplesPerSec);
        const HRESULT initialized =
            usable ? client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                        requested_buffer_hns, 0, mix, nullptr)
                   : E_FAIL;
        CoTaskMemFree(mix);
        if (!usable) return "taprix: the sound device's format cannot be written; running silent";
        if (FAILED(initialized)) return "taprix: the sound device could not be opened; running silent";
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        UINT32 buffer_frames = 0;
        if (wake_ == nullptr || FAILED(client->SetEventHandle(wake_)) ||
            FAILED(client->GetBufferSize(&buffer_frames)) ||
            FAILED(client->GetService(__uuidof(IAudioRenderClient), render.out_void())) ||
            FAILED(client->GetService(__uuidof(IAudioClock), clock.out_void())) ||
            FAILED(clock->GetFrequency(&position_frequency_)) || position_frequency_ == 0)
            return "taprix: the sound device could not be opened; running silent";
        buffer_frames_ = buffer_frames;
        feed_ = &feeds_->make(sample_rate, static_cast<int>(buffer_frames));
        feed_->set_device_name("WASAPI default output");
        feed_->begin_warm_up();
        // One buffer of silence ahead of the start, as the engine asks.
        BYTE* data = nullptr;
        if (SUCCEEDED(render->GetBuffer(buffer_frames, &data))) {
            render->ReleaseBuffer(buffer_frames, AUDCLNT_BUFFERFLAGS_SILENT);
            written_frames_ = buffer_frames;
        }
        if (FAILED(client->Start())) return "taprix: the sound device could not be started; running silent";
        return {};
    }

    void feed_loop(IAudioClient& client, IAudioRenderClient& render, IAudioClock& clock) noexcept {
        const int sample_rate = feed_->sample_rate();
        bool first = true;
        while (!stop_.load()) {
            WaitForSingleObject(wake_, wake_limit_ms);
            if (stop_.load()) break;
            UINT32 padding = 0;
            if (FAILED(client.GetCurrentPadding(&padding))) break;  // the device went away
            const UINT32 frames = buffer_frames_ - padding;
            if (frames == 0) continue;
            UINT64 position = 0, counter_100ns = 0;
            if (FAILED(clock.GetPosition(&position, &counter_100ns))) continue;
            // The sample at `position` played when the counter read
            // counter_100ns; the next one written plays after all before it.
            const double played_frames = static_cast<double>(position) * sample_rate / position_frequency_;
            const double frames_ahead = static_cast<double>(written_frames_) - played_frames;
            const int64_t play_ns =
                static_cast<int64_t>(counter_100ns) * 100 + std::llround(frames_ahead * 1e9 / sample_rate);
            BYTE* data = nullptr;
            if (FAILED(render.GetBuffer(frames, &data))) break;  // the device went away
            fill(data, frames, play_ns, !first && padding == 0);
            render.ReleaseBuffer(frames, 0);
            written_frames_ += frames;
            first = false;
        }
    }

    // Renders mono and spreads each sample over all channels of the mix format.
    void fill(BYTE* data, UINT32 frames, int64_t play_ns, bool ran_dry) noexcept {
        std::array<int16_t, chunk_frames> mono{};
        for (UINT32 done = 0; done < frames;) {
            const UINT32 count = std::min<UINT32>(frames - done, chunk_frames);
            const int64_t chunk_play_ns = play_ns + int64_t{done} * 1'000'000'000 / feed_->sample_rate();
            feed_->fill(mono.data(), count, chunk_play_ns, ran_dry && done == 0);
            for (UINT32 i = 0; i < count; ++i) {
                const std::size_t at = (std::size_t{done} + i) * channels_;
                for (WORD channel = 0; channel < channels_; ++channel) {
                    switch (kind_) {
                    case SampleKind::float32:
                        reinterpret_cast<float*>(data)[at + channel] = static_cast<float>(mono[i]) / 32768.0f;
                        break;
                    case SampleKind::int16: reinterpret_cast<int16_t*>(data)[at + channel] = mono[i]; break;
                    case SampleKind::int32:
                        reinterpret_cast<int32_t*>(data)[at + channel] = int32_t{mono[i]} * 65536;
                        break;
                    }
                }
            }
            done += count;
        }
    }

    DeviceFeeds* feeds_ = nullptr;
    DeviceFeed* feed_ = nullptr;  // made by the audio thread before its start is told
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};  // the audio thread ended without being asked
    HANDLE wake_ = nullptr;  // made by the audio thread at its start, closed after it ended
    // Audio thread only.
    SampleKind kind_ = SampleKind::float32;
    WORD channels_ = 1;
    UINT32 buffer_frames_ = 0;
    UINT64 position_frequency_ = 0;
    uint64_t written_frames_ = 0;
};

}  // namespace

std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error) {
    auto sound = std::make_unique<FeedSoundOutput>(std::make_unique<WasapiBackEnd>(), style, clock_family);
    if (!sound->open(error)) return nullptr;
    return sound;
}

}  // namespace taprix
