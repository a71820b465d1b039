// taprix_audio_position.exe: how well each Windows sound interface tells
// when a sample plays. For WinMM's waveOut and for WASAPI (IAudioClock with
// the performance counter reading it stamps its position with), a thousand
// readings of the play position every 3 ms, after the stream has run for 3 s;
// the scatter of the readings about a straight line is what the renderer must
// average away. Prints one line for each; asserts nothing.
//
//   wine64 build-windows/taprix_audio_position.exe     (PULSE_SERVER=... for a private sink)
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace {

// With RunInMs of settling first, each interface takes at least six seconds or so to measure,
// longer where Sleep overshoots its 3 ms.
constexpr int Readings = 1000;
constexpr DWORD ReadingPauseMs = 3;
constexpr DWORD RunInMs = 3000;

// The counter's frequency stays fixed while Windows runs, so the static initialiser asks for it
// once and later calls only read the count. At 10,000,000 ticks a second, a count of 25,000,000
// gives 2.5 s.
double seconds_now() {
    static const double frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / frequency;
}

// (time in s, position in samples) readings: the best line's rate and the
// residuals' RMS and largest magnitude in ms.
void report(const char* name, const std::vector<std::pair<double, double>>& readings, double sample_rate) {
    // These sums are all a least-squares line needs, so one pass over the readings is enough; the
    // residuals need a second pass because the line must be known first.
    double n = static_cast<double>(readings.size()), st = 0, sp = 0, stt = 0, stp = 0;
    for (const auto& [t, p] : readings) {
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
    }
    // At least two different times are needed, or the divisor is zero. For (0, 0), (1, 48000), (2,
    // 96000) the sums are st 3, sp 144000, stt 5, stp 240000, so slope is (720000 - 432000) / (15
    // - 9) = 48000 and offset is 0.
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    const double offset = (sp - slope * st) / n;
    double squares = 0, largest = 0;
    for (const auto& [t, p] : readings) {
        // Samples become milliseconds by the nominal rate, not the fitted one: 48 samples off the
        // line at 48000 is 1 ms.
        const double residual_ms = (p - (offset + slope * t)) / sample_rate * 1000;
        squares += residual_ms * residual_ms;
        largest = std::max(largest, std::fabs(residual_ms));
    }
    std::printf("%s: %zu readings, %.1f samples/s, scatter RMS %.3f ms, at most %.3f ms\n", name, readings.size(),
                slope, std::sqrt(squares / n), largest);
}

void measure_wave_out() {
    // The derived fields must agree with the others: 1 channel of 16 bits is 2 bytes a frame, and
    // 48000 frames of 2 bytes are 96000 bytes a second.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 96000;
    // An auto-reset event, so each wait that succeeds clears it for the next finished buffer.
    const HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        std::printf("waveOut: no device\n");
        return;
    }
    constexpr int Buffers = 4, Frames = 480;  // 10 ms each, as WASAPI's period
    // The device reads this memory while it plays, so buffers and headers must outlive the stream;
    // 480 frames at 48000 are 10 ms, and the four together queue 40 ms.
    static int16_t silence[Buffers][Frames] = {};
    WAVEHDR headers[Buffers] = {};
    for (int i = 0; i < Buffers; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(silence[i]);
        headers[i].dwBufferLength = sizeof silence[i];
        waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
    }
    std::atomic<bool> stop{false};
    // Keeps the stream running by queueing each finished buffer again. The event does not count
    // its signals, so one wake may stand for several buffers and every header is looked at.
    std::thread feeder([&] {
        while (!stop) {
            // The 50 ms limit lets the loop see stop even if no buffer finishes.
            WaitForSingleObject(done, 50);
            for (auto& header : headers)
                if (header.dwFlags & WHDR_DONE) waveOutWrite(device, &header, sizeof(WAVEHDR));
        }
    });
    Sleep(RunInMs);
    std::vector<std::pair<double, double>> readings;
    for (int i = 0; i < Readings; ++i) {
        MMTIME position{};
        position.wType = TIME_SAMPLES;
        waveOutGetPosition(device, &position, sizeof position);
        // The counter is read after the position, so the time the call takes, and its variation,
        // is part of the scatter.
        readings.emplace_back(seconds_now(), static_cast<double>(position.u.sample));
        Sleep(ReadingPauseMs);
    }
    stop = true;
    // The feeder must have ended before the reset: waveOutReset marks the queued buffers done, and
    // a running feeder would write them again.
    feeder.join();
    waveOutReset(device);
    // A header can be unprepared only once the device has given its buffer back, which the reset
    // ensures; closing the device comes last for the same reason.
    for (auto& header : headers) waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR));
    waveOutClose(device);
    report("waveOut, waveOutGetPosition read against the counter after the call", readings, 48000);
}

void measure_wasapi() {
    // In the multithreaded apartment the feeder thread can call the interfaces obtained here
    // directly.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* mix = nullptr;
    // The chain stops at the first failure, so no step uses a pointer that an earlier one failed
    // to fill. The buffer length is in 100 ns units: 200'000 asks for 20 ms.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&devices))) ||
        FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) ||
        FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) ||
        FAILED(client->GetMixFormat(&mix)) ||
        FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 200'000, 0, mix,
                                  nullptr))) {
        std::printf("WASAPI: no device\n");
        return;
    }
    const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A stream initialised for event callbacks must have its event before Start, which fails
    // otherwise.
    client->SetEventHandle(wake);
    UINT32 buffer_frames = 0;
    client->GetBufferSize(&buffer_frames);
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
    client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock));
    UINT64 frequency = 1;
    // The clock's positions count in units of its own, this many to the second, which need not be
    // frames.
    clock->GetFrequency(&frequency);
    client->Start();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            WaitForSingleObject(wake, 200);
            UINT32 padding = 0;
            client->GetCurrentPadding(&padding);
            BYTE* data = nullptr;
            // Padding is what is still queued, so this is the free part: 960 frames with 480
            // queued leave 480 to fill. The silent flag below spares writing to the data.
            const UINT32 frames = buffer_frames - padding;
            if (frames > 0 && SUCCEEDED(render->GetBuffer(frames, &data)))
                render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
        }
    });
    Sleep(RunInMs);
    std::vector<std::pair<double, double>> readings;
    for (int i = 0; i < Readings; ++i) {
        UINT64 position = 0, counter_100ns = 0;
        clock->GetPosition(&position, &counter_100ns);
        // The stamp is the performance counter already converted to 100 ns units, hence 1e-7.
        // Dividing by the clock's frequency gives seconds of stream, then samples: 192000 at a
        // frequency of 384000 is 0.5 s, or 24000 samples at 48000.
        readings.emplace_back(static_cast<double>(counter_100ns) * 1e-7,
                              static_cast<double>(position) * mix->nSamplesPerSec / static_cast<double>(frequency));
        Sleep(ReadingPauseMs);
    }
    stop = true;
    // The thread uses locals of this function by reference, so it must be joined before they go.
    feeder.join();
    client->Stop();
    report("WASAPI, IAudioClock::GetPosition with its own counter stamp", readings, mix->nSamplesPerSec);
}

}  // namespace

int main() {
    // The two run in turn, so the waveOut device is closed before the WASAPI stream starts; a
    // missing device ends only its own measurement.
    measure_wave_out();
    measure_wasapi();
}
