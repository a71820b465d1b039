// How exactly the beeper's edges come out: a fixed Morse pattern at unit
// lengths of 20, 50 and 80 ms through the WAV back end and through the sound
// device into the paced sink whose server PULSE_SERVER names (started by
// bench/run-timing-bench). Prints per case the error of every mark and gap
// against the distances between the calls' stamps.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_sound.h"
#include "platform/outputs.h"
#include "platform/tone_renderer.h"
#include "support/private_pulse.h"
#include "support/timed_keying.h"
#include "support/wav_reader.h"

using namespace taprix;

namespace {

constexpr int rate = 48000;
constexpr const char* pattern_text = "PARIS PARIS PARIS";
const int unit_lengths_ms[] = {20, 50, 80};
const bool keep_files = std::getenv("TAPRIX_BENCH_KEEP") != nullptr;

// Keys the printer lines together with the beeper, as key_down and key_up do.
class SoundAndKeying final : public SoundOutput {
public:
    SoundAndKeying(SoundOutput& sound, KeyingOutput& keying) : sound_(sound), keying_(keying) {}
    void on(int64_t at_ns) override {
        sound_.on(at_ns);
        keying_.write(0xFF);
    }
    void off(int64_t at_ns) override {
        sound_.off(at_ns);
        keying_.write(0x00);
    }
    void set_divisor(uint16_t divisor, int64_t at_ns) override { sound_.set_divisor(divisor, at_ns); }

private:
    SoundOutput& sound_;
    KeyingOutput& keying_;
};

// The keying log's times of the last `count` writes, in seconds.
std::vector<double> last_log_times(const std::filesystem::path& path, std::size_t count) {
    std::vector<double> times;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) times.push_back(std::stod(line.substr(0, line.find(' '))));
    if (times.size() > count) times.erase(times.begin(), times.end() - static_cast<std::ptrdiff_t>(count));
    return times;
}

struct Spread {
    double rms_ms = 0;
    double max_ms = 0;
};

// How far a series of edges is from another, once their constant offset is taken out.
Spread spread_after_offset(const std::vector<double>& a_seconds, const std::vector<double>& b_seconds) {
    Spread spread;
    if (a_seconds.size() != b_seconds.size() || a_seconds.empty()) return {-1, -1};
    double mean = 0;
    for (std::size_t i = 0; i < a_seconds.size(); ++i) mean += a_seconds[i] - b_seconds[i];
    mean /= static_cast<double>(a_seconds.size());
    double squares = 0;
    for (std::size_t i = 0; i < a_seconds.size(); ++i) {
        const double error = (a_seconds[i] - b_seconds[i] - mean) * 1000.0;
        squares += error * error;
        spread.max_ms = std::max(spread.max_ms, std::fabs(error));
    }
    spread.rms_ms = std::sqrt(squares / static_cast<double>(a_seconds.size()));
    return spread;
}

// The keying line against the calls' stamps and against the audio's edges.
// The audio's samples are timed at the recording's best-fitting rate (rate_ppm off nominal).
void print_keying(const char* output, int unit_ms, const std::filesystem::path& log,
                  const std::vector<double>& stamps, const std::vector<testing::SoundRun>& marks, double rate_ppm) {
    const auto times = last_log_times(log, stamps.size());
    std::vector<double> stamp_seconds;
    for (const double stamp : stamps) stamp_seconds.push_back(stamp / 1e9);
    const Spread against_calls = spread_after_offset(times, stamp_seconds);
    const double samples_per_second = rate * (1 + rate_ppm / 1e6);
    std::vector<double> audio_seconds;
    for (const auto& mark : marks) {
        audio_seconds.push_back(static_cast<double>(mark.start) / samples_per_second);
        audio_seconds.push_back(static_cast<double>(mark.start + mark.length) / samples_per_second);
    }
    const Spread against_audio = spread_after_offset(audio_seconds, times);
    std::printf("%-7s %3d ms  keying log: against the calls RMS %.4f max %.4f ms; against the audio edges RMS %.4f max "
                "%.4f ms\n",
                output, unit_ms, against_calls.rms_ms, against_calls.max_ms, against_audio.rms_ms,
                against_audio.max_ms);
}

void pause_ns(int64_t duration) {
    const timespec pause{static_cast<time_t>(duration / 1'000'000'000), static_cast<long>(duration % 1'000'000'000)};
    nanosleep(&pause, nullptr);
}

void print_header() {
    std::printf("%-7s %5s %6s | %9s %9s %9s | %8s %8s %8s | %8s | %8s %9s %5s %6s %9s\n", "output", "unit",
                "edges", "mean ms", "RMS ms", "max ms", "mean smp", "RMS smp", "max smp", "fit ppm", "latency",
                "underruns", "late", "cpu %", "clock ppm");
}

void print_case(const char* output, int unit_ms, const testing::EdgeErrors& errors, const std::string& tail,
                std::size_t marks_found) {
    if (!errors.matched) {
        std::printf("%-7s %3d ms  %zu marks recorded where %zu were commanded\n", output, unit_ms, marks_found,
                    static_cast<std::size_t>(errors.count));
        return;
    }
    const double ms_per_sample = 1000.0 / rate;
    std::printf("%-7s %3d ms %6d | %9.4f %9.4f %9.4f | %8.3f %8.3f %8.3f | %8.1f | %s\n", output, unit_ms,
                errors.count, errors.mean_samples * ms_per_sample, errors.rms_samples * ms_per_sample,
                errors.max_samples * ms_per_sample, errors.mean_samples, errors.rms_samples, errors.max_samples,
                errors.rate_ppm, tail.c_str());
}

bool run_wav(const std::filesystem::path& folder, const std::vector<int>& pattern) {
    for (const int unit_ms : unit_lengths_ms) {
        const std::string path = (folder / ("wav-" + std::to_string(unit_ms) + ".wav")).string();
        std::string error;
        auto sound = open_wav_sound(path, WaveShape::square, 8, error);
        const auto log = folder / ("wav-" + std::to_string(unit_ms) + ".log");
        auto keying = sound ? open_log_keying(log.string(), error) : nullptr;
        if (!sound || !keying) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        SoundAndKeying both(*sound, *keying);
        const auto stamps = testing::key_pattern(both, pattern, unit_ms * 1'000'000LL, monotonic_ns() + 50'000'000);
        sound->close();
        keying->close();
        const auto audio = testing::read_wav(path);
        const auto marks = testing::find_marks(audio.samples);
        auto errors = testing::compare_edges(marks, stamps, rate);
        if (!errors.matched) errors.count = static_cast<int>(stamps.size() / 2);  // marks commanded
        char tail[128];
        std::snprintf(tail, sizeof tail, "%5.1f ms %9s %5s %6s %9s", 20.0, "-", "-", "-", "-");
        print_case("wav", unit_ms, errors, tail, marks.size());
        print_keying("wav", unit_ms, log, stamps, marks, 0);
    }
    return true;
}

bool run_device(const std::filesystem::path& folder, const std::vector<int>& pattern, const std::string& server) {
    std::string error;
    auto sound = open_device_sound(WaveShape::square, 8, error);
    if (!sound) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (const int unit_ms : unit_lengths_ms) {
        const auto file = folder / ("device-" + std::to_string(unit_ms) + ".raw");
        testing::MonitorRecording recording(server, file, rate);
        if (!recording.wait_for_data(5'000'000'000)) {
            std::fprintf(stderr, "parec recorded nothing\n");
            return false;
        }
        pause_ns(500'000'000);
        DeviceSoundReport before{};
        device_sound_report(sound.get(), before);
        const auto log = folder / ("device-" + std::to_string(unit_ms) + ".log");
        auto keying = open_log_keying(log.string(), error);
        if (!keying) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        SoundAndKeying both(*sound, *keying);
        const auto stamps = testing::key_pattern(both, pattern, unit_ms * 1'000'000LL, monotonic_ns() + 50'000'000);
        keying->close();
        pause_ns(1'500'000'000);
        DeviceSoundReport after{};
        device_sound_report(sound.get(), after);
        const auto samples = recording.finish();
        const auto marks = testing::find_marks(samples);
        auto errors = testing::compare_edges(marks, stamps, rate, true);
        if (!errors.matched) errors.count = static_cast<int>(stamps.size() / 2);  // marks commanded
        char tail[128];
        std::snprintf(tail, sizeof tail, "%5.1f ms %9lld %5lld %6.2f %9.1f", after.latency_ns / 1e6,
                      static_cast<long long>(after.underflows - before.underflows),
                      static_cast<long long>(after.late_edges - before.late_edges),
                      100.0 * (after.callback_cpu_s - before.callback_cpu_s) / (after.running_s - before.running_s),
                      -after.sample_period_ppm);
        print_case("device", unit_ms, errors, tail, marks.size());
        print_keying("device", unit_ms, log, stamps, marks, errors.rate_ppm);
    }
    DeviceSoundReport report{};
    device_sound_report(sound.get(), report);
    std::printf("device: %d Hz, %d frames a buffer, largest render-ahead %.1f ms, latency chosen %.1f ms\n",
                report.sample_rate, report.frames_per_buffer, report.max_ahead_ns / 1e6, report.latency_ns / 1e6);
    sound->close();
    return true;
}

}  // namespace

int main() {
    const auto pattern = testing::morse_pattern(pattern_text);
    const auto folder = std::filesystem::temp_directory_path() / ("taprix-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("pattern \"%s\": %zu marks and gaps a case, errors against the calls' stamps\n"
                "(device: recorded samples timed at the best-fitting rate, \"fit ppm\" off nominal; \"clock ppm\"\n"
                " is the device clock as the renderer follows it; cpu %% is the audio callback's share of a core)\n",
                pattern_text, pattern.size());
    print_header();
    bool ok = run_wav(folder, pattern);
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr) {
        std::printf("device: skipped (PULSE_SERVER not set; run bench/run-timing-bench)\n");
    } else {
        ok = run_device(folder, pattern, server) && ok;
    }
    if (keep_files) std::printf("recordings kept in %s\n", folder.c_str());
    else std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
