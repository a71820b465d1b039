/*
 * Plays a stream that is silent but for one click, notes at every buffer when the device says it
 * will play, and holds those times against the clock of the sink it ends in. A sink observer runs
 * around the whole probe, with a click of its own before and after, while the probe's click ties
 * stream frames to recorded samples. Once the stream is closed, its reports go through a renderer
 * in their first order. Each stretch of time then gets three RMS figures: reports against sink,
 * renderer against sink, and renderer against reports.
 */
#include "device_reports.h"

#include <portaudio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/delay_clock.h"
#include "platform/linux/quiet_stderr.h"
#include "platform/tone_renderer.h"
#include "sink_clock.h"

namespace taprix::bench {

namespace {

constexpr int rate = 48000;
constexpr unsigned long frames_per_buffer = 512;  // as the program's device output
constexpr int16_t probe_click = 25000;            // below the observer's clicks, above any tone
constexpr int64_t click_frame = rate;             // a second in, past the stream's start-up stall

struct Report {
    int64_t frame = 0;     // the first frame of a buffer
    double play_ns = 0;    // when the device says it plays
    bool underflow = false;
};

// The callback writes here on PortAudio's thread. The vector is filled without a lock: an entry
// counts as written only once count has moved past it.
struct Probe {
    PaStream* stream = nullptr;
    double output_latency_s = 0;
    int64_t frames = 0;
    // Allocated up front so that the callback never allocates. At 512 frames a buffer (10.67 ms),
    // 400,000 entries last about 71 minutes; after that the stream plays on but reports are
    // dropped.
    std::vector<Report> reports = std::vector<Report>(400'000);
    std::atomic<std::size_t> count{0};

    // The same reading of the device's time as the program's audio callback.
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self_pointer) {
        auto* self = static_cast<Probe*>(self_pointer);
        const int64_t now = monotonic_ns();
        const double stream_now = Pa_GetStreamTime(self->stream);
        // PortAudio may leave the DAC time at zero. The stream's time plus its stated output
        // latency then stands in for it.
        const double dac =
            time->outputBufferDacTime > 0 ? time->outputBufferDacTime : stream_now + self->output_latency_s;
        const std::size_t index = self->count.load(std::memory_order_relaxed);
        if (index < self->reports.size()) {
            // Stream time has its own origin, so only the distance to the DAC time is used and
            // added to the monotonic clock. A DAC time 0.020 s ahead gives now + 20,000,000 ns.
            self->reports[index] = {self->frames, static_cast<double>(now) + (dac - stream_now) * 1e9,
                                    (flags & paOutputUnderflow) != 0};
            // Released after the entry is filled, so a reader that acquires this count sees whole
            // reports.
            self->count.store(index + 1, std::memory_order_release);
        }
        auto* samples = static_cast<int16_t*>(output);
        // In buffers of 512 the click falls into the one that starts at frame 47616, at i = 384.
        for (unsigned long i = 0; i < frames; ++i)
            samples[i] = self->frames + static_cast<int64_t>(i) == click_frame ? probe_click : 0;
        self->frames += static_cast<int64_t>(frames);
        return paContinue;
    }
};

// Returns an empty string on success. Pa_Terminate also runs when no device was found or it did
// not open, because PortAudio has been initialised by then.
std::string play_probe(Probe& probe, double seconds) {
    {
        QuietStderr quiet;
        if (Pa_Initialize() != paNoError) return "PortAudio does not start";
    }
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    // A negative index is an error code. It ends as paNoDevice and a null info, which the check
    // below turns into a problem.
    const PaHostApiInfo* host = alsa >= 0 ? Pa_GetHostApiInfo(alsa) : nullptr;
    const PaDeviceIndex device = host != nullptr ? host->defaultOutputDevice : paNoDevice;
    const PaDeviceInfo* info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
    std::string problem;
    if (info == nullptr) problem = "no ALSA output device";
    PaStreamParameters parameters{device, 1, paInt16, info != nullptr ? info->defaultLowOutputLatency : 0, nullptr};
    if (problem.empty() && Pa_OpenStream(&probe.stream, nullptr, &parameters, rate, frames_per_buffer, paClipOff,
                                         &Probe::callback, &probe) != paNoError)
        problem = "the device does not open";
    if (problem.empty()) {
        // Set before the stream starts, so the callback never sees the latency change.
        if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(probe.stream))
            probe.output_latency_s = stream_info->outputLatency;
        if (Pa_StartStream(probe.stream) == paNoError)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        else
            problem = "the device does not start";
        // Once the stream is stopped and closed the callback runs no more, and the caller can read
        // the probe.
        Pa_StopStream(probe.stream);
        Pa_CloseStream(probe.stream);
    }
    QuietStderr quiet;
    Pa_Terminate();
    return problem;
}

}  // namespace

ReportCheck check_device_reports(const std::string& server, double seconds) {
    ReportCheck check;
    // Same rate as the probe, so one frame of the stream is one recorded sample.
    SinkObserver sink(server, "measure", rate);
    if (!sink.started()) {
        check.problem = "sink observer: " + sink.problem();
        return check;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only asks for a click: it goes into the observer's next write, behind the silence already
    // queued. One click before the probe and one after it show any slip between the observer's
    // streams in between.
    sink.click();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // through the observer's 500 ms
    Probe probe;
    // Has to come before play_probe, since the plugin runs in this process and takes the server
    // from its environment.
    setenv("PULSE_SERVER", server.c_str(), 1);  // for ALSA's pulse plugin, as the program is given it
    check.problem = play_probe(probe, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink.click();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // through the observer's 500 ms
    // Called even when the probe failed; the probe's own problem then takes precedence over the
    // recording's.
    SinkRecording recording = sink.finish();
    if (check.problem.empty()) check.problem = recording.problem;
    if (!check.problem.empty()) return check;
    check.sink_rate_ppm = recording.rate_ppm();
    int64_t click_sample = -1;
    // Looks for the exact value, so the click must reach the recording unscaled. If several
    // samples match, the last one counts.
    for (std::size_t i = 0; i < recording.samples.size(); ++i)
        if (recording.samples[i] == probe_click) click_sample = static_cast<int64_t>(i);
    if (click_sample < 0) {
        check.problem = "the probe's click was not recorded";
        return check;
    }

    // The reports through the renderer, as the program's callback gives them.
    ToneRenderer renderer(rate, WaveShape::square, 8, 0);
    // The rendered sound is thrown away; rendering only moves the renderer's sample count forward.
    std::vector<int16_t> buffer(frames_per_buffer);
    const std::size_t count = probe.count.load(std::memory_order_acquire);
    std::vector<double> truth(count), reported(count), mapped(count), seconds_in(count);
    bool anchored = false;
    bool settled = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Report& report = probe.reports[i];
        // Brings the renderer to the report's first frame before it is given that frame's time.
        // The last piece is cut short if less than a buffer is left.
        while (renderer.next_sample() < report.frame)
            renderer.render(buffer.data(), static_cast<std::size_t>(std::min<int64_t>(
                                               frames_per_buffer, report.frame - renderer.next_sample())));
        check.underruns += report.underflow ? 1 : 0;
        if (!anchored || report.underflow) renderer.anchor(std::llround(report.play_ns));
        else renderer.follow(std::llround(report.play_ns));
        anchored = true;
        seconds_in[i] = static_cast<double>(report.frame) / rate;
        // Must be tested before the flag is updated below, so that only the first moment of
        // settling is kept.
        if (!settled && renderer.settled()) check.settled_after_s = seconds_in[i];
        settled = settled || renderer.settled();
        reported[i] = report.play_ns;
        mapped[i] = renderer.play_time_of(report.frame);
        // Frames and recorded samples differ by a constant: with the click at sample 100000, frame
        // 48512 is sample 100512. The result is NaN where the sink's clock has too few answers.
        truth[i] = recording.play_time_of(static_cast<double>(click_sample + report.frame - click_frame));
    }
    // Stretches up to two seconds before the stream stops (its reports jump as it drains).
    for (const auto& [from, to] : {std::pair{0.5, 2.0}, {2.0, 5.0}, {5.0, 10.0}, {10.0, 20.0}, {20.0, seconds - 2}}) {
        ReportWindow window{from, to};
        double mean_reports = 0, mean_renderer = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // The end is exclusive, so a report at 2.0 s belongs to the second stretch only. The
            // second pass repeats this test exactly, because it divides by the count taken here.
            if (seconds_in[i] < from || seconds_in[i] >= to || std::isnan(truth[i])) continue;
            ++window.count;
            mean_reports += reported[i] - truth[i];
            mean_renderer += mapped[i] - truth[i];
        }
        // Too few reports for a meaningful RMS, so the stretch is left out. With 15 seconds the
        // last one would run from 20 to 13 and match nothing.
        if (window.count < 10) continue;
        mean_reports /= window.count;
        mean_renderer /= window.count;
        double reports = 0, renderer_squares = 0, apart = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (seconds_in[i] < from || seconds_in[i] >= to || std::isnan(truth[i])) continue;
            const double r = reported[i] - truth[i] - mean_reports;
            const double m = mapped[i] - truth[i] - mean_renderer;
            reports += r * r;
            renderer_squares += m * m;
            // The sink's time cancels out in m - r. What remains is the mapping against the
            // reports, less their mean distance.
            apart += (m - r) * (m - r);
        }
        window.reports_ns = std::sqrt(reports / window.count);
        window.renderer_ns = std::sqrt(renderer_squares / window.count);
        window.renderer_against_reports_ns = std::sqrt(apart / window.count);
        check.windows.push_back(window);
    }
    return check;
}

}  // namespace taprix::bench
