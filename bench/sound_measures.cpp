// Measures of the rendered sound (not a test): the energy outside ±100 Hz of
// the tone for each rise and fall, the noise's signal-to-noise ratio and
// bandwidth, and how fast taprix-render renders an hour of practice.
//
//   build/taprix_sound_measures [energy] [noise] [speed]
//
// Each part renders with taprix-render's own code in a fresh folder and
// reads the WAV back; the speed part writes every format the build has.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "companions/render/audio_file.h"
#include "companions/render/render_job.h"
#include "platform/tone_noise.h"
#include "platform/wav_format.h"
#include "support/tone_energy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/wav_reader.h"

namespace {

using namespace taprix;

// Runs the renderer inside this process, so a timing taken around it counts no program start.
// False means that the arguments did not parse or the job ended with a nonzero status; each part
// then gives up its remaining rows.
bool render(const std::vector<std::string>& arguments) {
    RenderJob job;
    bool help = false;
    std::string problem;
    // The lookup answers null for every name, as getenv does for an unset variable, so the
    // arguments alone decide the job.
    if (!parse_render_arguments(arguments, [](const char*) -> const char* { return nullptr; }, job, help, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return false;
    }
    // Quiet: the measures print their own lines.
    std::fflush(stdout);
    // The redirection works on the descriptor, so it holds whatever way the job writes to standard
    // output. Text still in stdio's buffer has to be flushed on both sides of the switch: earlier
    // rows would vanish into /dev/null, and the job's own lines would turn up between the rows.
    // Standard error stays visible.
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const int status = run_render(job);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
    return status == 0;
}

void energy() {
    std::printf("Energy outside ±100 Hz of the 800 Hz tone, PARIS at 100 CPM (taprix-render --speed 100 --wave W "
                "--line PARIS):\n");
    std::printf("| TAPRIX_WAVE | energy outside ±100 Hz |\n|---|---|\n");
    testing::TempFolder folder;
    for (const char* wave : {"square", "sine:1", "sine:2", "sine:5", "sine:10"}) {
        if (!render({"--speed", "100", "--wave", wave, "--line", "PARIS", "paris.wav"})) return;
        const auto samples = testing::as_doubles(testing::read_wav("paris.wav").samples);
        // A share of 0.99 within the band leaves 0.01 outside, printed as 1.00 % and -20.0 dB.
        const double outside = 1 - testing::energy_share_within(samples, WavSampleRate, 800, 100);
        std::printf("| `%s` | %.2f %% (%.1f dB) |\n", wave, 100 * outside, 10 * std::log10(outside));
    }
}

void noise() {
    std::printf("\nNoise: the ratio set and as measured on the WAV (sine, 800 Hz, \"TTTT...\" at 20 CPM, 4 minutes):\n");
    std::printf("| TAPRIX_NOISE | tone / noise power | noise power / density at the tone | share within ±500 Hz |\n"
                "|---|---|---|---|\n");
    testing::TempFolder folder;
    const std::string text(128, 'T');
    // The reference for the separation: text, speed and wave must match the noisy renders below,
    // which differ from it in --noise alone.
    if (!render({"--speed", "20", "--wave", "sine", "--line", text, "clean.wav"})) return;
    const auto clean = testing::as_doubles(testing::read_wav("clean.wav").samples);
    for (const char* snr : {"-10", "0", "6", "20"}) {
        if (!render({"--speed", "20", "--wave", "sine", "--noise", snr, "--line", text, "noisy.wav"})) return;
        const auto noisy = testing::as_doubles(testing::read_wav("noisy.wav").samples);
        const testing::ToneAndNoise parts = testing::separate_noise(noisy, clean);
        const std::vector<double>& residue = parts.noise;
        // The first 8 seconds of the residue; the render must be at least that long, or the range
        // would run past its end.
        const std::vector<double> stretch(residue.begin(), residue.begin() + 8 * WavSampleRate);
        double stretch_energy = 0;
        for (const double x : stretch) stretch_energy += x * x;
        const double density = testing::mean_density(stretch, WavSampleRate, 800, 100);
        // Mean power over density per Hz gives a width in Hz: a power of 0.01 at a density of
        // 0.00001 per Hz is 1000 Hz. A tone of four times the noise's power prints as 6.02 dB. The
        // last column takes only the stretch's first 2 seconds.
        std::printf("| %s dB | %.2f dB | %.0f Hz | %.2f %% |\n", snr, 10 * std::log10(parts.tone_power / parts.noise_power),
                    stretch_energy / static_cast<double>(stretch.size()) / density,
                    100 * testing::energy_share_within(std::vector<double>(stretch.begin(), stretch.begin() + 2 * WavSampleRate),
                                                       WavSampleRate, 800, 500));
    }
}

void speed() {
    std::printf("\nRendering the bundled TAPRIX.TXT's first 80 lines at 75 CPM (about an hour), each format "
                "three times:\n");
    std::printf("| format | audio | wall time, best of 3 | per hour of audio | processor time | size an hour |\n"
                "|---|---|---|---|---|---|\n");
    testing::TempFolder folder;
    std::string text = testing::read_file(testing::source_data_file("TAPRIX.TXT"));
    std::size_t end = 0;
    // Each pass moves to the next newline: "ab\ncd\n" gives 2, then 5. The cut at end + 1 keeps
    // the last line's own newline.
    for (int line = 0; line < 80 && end != std::string::npos; ++line) end = text.find('\n', end + 1);
    folder.write("hour.txt", text.substr(0, end + 1));
    // An untimed render, made for its sample count; the length found here serves every row of the
    // table.
    if (!render({"hour.txt", "hour.wav"})) return;
    const double audio_s = static_cast<double>(testing::read_wav("hour.wav").samples.size()) / WavSampleRate;
    for (const char* name : {"hour.wav", "hour.flac", "hour.ogg", "hour.opus", "hour.mp3"}) {
        if (!format_available(*format_of(name))) continue;
        // Larger than a run could take, so the first run always replaces it.
        double best = 1e9, cpu = 0;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const std::clock_t cpu_start = std::clock();
            if (!render({"hour.txt", name})) return;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The processor time comes from the same run as the best wall time. It adds up all
            // threads of the process, so it can exceed the wall time.
            if (wall < best) {
                best = wall;
                cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            }
        }
        const double megabytes = static_cast<double>(std::filesystem::file_size(name)) / 1e6;
        // Scaled to an hour of audio: 1.8 s for 3240 s of sound prints as 2.00 s.
        std::printf("| %s | %.0f min | %.2f s | %.2f s | %.2f s | %.1f MB |\n", format_name(*format_of(name)),
                    audio_s / 60, best, best * 3600 / audio_s, cpu, megabytes * 3600 / audio_s);
        std::filesystem::remove(name);
    }
    // The noise and the fading are made sample by sample too.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Same text as above, so the length already measured is used again; processor time and
        // size stay blank in this row.
        if (!render({"--wave", "sine", "--noise", "6", "--fading", "10", "hour.txt", "hour.wav"})) return;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("| WAV, sine with noise and fading | %.0f min | %.2f s | %.2f s | | |\n", audio_s / 60, best,
                best * 3600 / audio_s);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> parts(argv + 1, argv + argc);
    // With no words every part runs; a word that names no part selects nothing.
    const auto wanted = [&parts](const char* part) {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    };
    if (wanted("energy")) energy();
    if (wanted("noise")) noise();
    if (wanted("speed")) speed();
    return 0;
}
