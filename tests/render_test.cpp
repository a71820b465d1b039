// taprix-render: the program's engine and renderer on a virtual clock, its
// WAV the samples the program writes in real time.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "companions/render/render_job.h"
#include "core/records.h"
#include "engine/key_output.h"
#include "engine/sender.h"
#include "engine/speed.h"
#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/outputs.h"
#include "platform/tone_noise.h"
#include "platform/wav_format.h"
#include "support/tone_energy.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

using Environment = std::map<std::string, std::string>;

// Parses and runs taprix-render's arguments in the current folder.
int render(const std::vector<std::string>& arguments, const Environment& environment = {}) {
    RenderJob job;
    bool help = false;
    std::string problem;
    const bool parsed = parse_render_arguments(
        arguments,
        [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        job, help, problem);
    EXPECT_TRUE(parsed) << problem;
    return parsed ? run_render(job) : -1;
}

// The samples from the first sounding one to the last.
std::vector<int16_t> sounding_part(const std::vector<int16_t>& samples) {
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0) ++first;
    std::size_t end = samples.size();
    while (end > first && samples[end - 1] == 0) --end;
    return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                samples.begin() + static_cast<std::ptrdiff_t>(end));
}

// The paced clock, watched: whether every event came at its own deadline,
// i.e. the schedule never started afresh because the machine held the
// program back beyond the output's latency.
class WatchedClock final : public ClockBackend {
public:
    int32_t seconds() override { return clock_.seconds(); }
    void delay_loops(int32_t unit_count) override {
        clock_.delay_loops(unit_count);
        waited_ns_ += std::max(unit_count, 0) * 1000 * IterationNs;
    }
    void keep_schedule() override { clock_.keep_schedule(); }
    void restart_schedule() override { clock_.restart_schedule(); }
    void pause(int64_t duration_ns) override { clock_.pause(duration_ns); }
    int64_t event_time_ns(int64_t late_limit_ns) override {
        const int64_t at = clock_.event_time_ns(late_limit_ns);
        if (waited_ns_ == 0) return at;  // the tone set before the sending
        if (!have_base_) base_ns_ = at - waited_ns_;
        have_base_ = true;
        on_schedule_ = on_schedule_ && at == base_ns_ + waited_ns_;
        return at;
    }
    int64_t count_ns() const override { return clock_.count_ns(); }
    bool on_schedule() const { return on_schedule_; }

private:
    PacedClock clock_;
    int64_t waited_ns_ = 0;
    int64_t base_ns_ = 0;
    bool have_base_ = false;
    bool on_schedule_ = true;
};

// Sounds text in real time into the program's own WAV output, as taprix
// does with TAPRIX_AUDIO=wav:PATH. False when the machine held the sending
// back so far that its schedule started afresh.
bool sound_in_real_time(const std::string& text, const std::string& path, const Environment& environment) {
    PlatformSettings platform;
    std::string error;
    EXPECT_TRUE(parse_platform_settings(
        [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        platform, error))
        << error;
    auto clock = std::make_unique<WatchedClock>();
    WatchedClock& watched = *clock;
    install_clock(std::move(clock));
    set_clock_family(platform.clock_family);
    set_sending_spacing(platform.spacing);
    auto sound = open_wav_sound(path, tone_style(platform), platform.clock_family, error);
    EXPECT_NE(sound, nullptr) << error;
    install_sound(std::move(sound));
    set_tone(settings.tone_hz);
    send_text(text);
    time();  // as the drills read the clock after a sending: the last wait is kept
    const bool on_schedule = watched.on_schedule();
    // The program shows the text and waits for the learner (at the ordinary
    // priority again): the last fall ends long before the file is closed.
    watched.restart_schedule();
    sleep_until_ns(monotonic_ns() + 50'000'000);
    install_sound(nullptr);  // closes the file
    install_clock(nullptr);
    set_sending_spacing({});
    return on_schedule;
}

}  // namespace

TEST(Render, TheWavHoldsTheSamplesOfTheProgramsRealTimeWav) {
    // A unit of 160 counts (20 ms) at 291 CPM with the paced calibration.
    const std::string text = "PARIS CQ 5NN";
    const struct {
        const char* name;
        Environment environment;
    } cases[] = {
        {"square, original spacing", {}},
        {"sine of 3 ms, Farnsworth", {{"TAPRIX_WAVE", "sine:3"}, {"TAPRIX_SPACING", "farnsworth:150"}}},
        {"sine, standard spacing, clock family 10",
         {{"TAPRIX_WAVE", "sine"}, {"TAPRIX_SPACING", "standard"}, {"TAPRIX_CLOCK_FAMILY", "10"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        ASSERT_EQ(render({"--speed", "291", "--tone", "700", "--line", text, "rendered.wav"}, c.environment), 0);
        reset_records();
        settings.calibration = 46693;
        settings.speed_cpm = 291;
        settings.tone_hz = 700;
        derive_unit_count();
        const bool on_schedule = sound_in_real_time(text, "real.wav", c.environment);
        const auto rendered = testing::read_wav("rendered.wav");
        const auto real = testing::read_wav("real.wav");
        ASSERT_TRUE(rendered.valid) << rendered.problem;
        ASSERT_TRUE(real.valid) << real.problem;
        EXPECT_EQ(rendered.sample_rate, real.sample_rate);
        if (!on_schedule) GTEST_SKIP() << "the machine held the real-time sending back beyond the WAV's latency";
        const auto rendered_part = sounding_part(rendered.samples);
        const auto real_part = sounding_part(real.samples);
        ASSERT_GT(rendered_part.size(), 48000u);
        ASSERT_EQ(rendered_part.size(), real_part.size());
        EXPECT_TRUE(rendered_part == real_part);
    }
}

TEST(Render, FarnsworthParisAtOneHundredOverTwentyFiveIsExactToTheSample) {
    // Elements at 100 CPM (466 counts, 2796 samples a unit), the whole at 25
    // CPM: each PARIS with its spacing lasts 12 s, 576000 samples.
    testing::TempFolder folder;
    ASSERT_EQ(render({"--speed", "100", "--spacing", "farnsworth:25", "--line", "PARIS PARIS PARIS PARIS PARIS",
                      "paris.wav"}),
              0);
    const auto audio = testing::read_wav("paris.wav");
    ASSERT_TRUE(audio.valid) << audio.problem;
    const auto runs = testing::find_runs(audio.samples);
    const int64_t unit = 2796, character_gap = 12877 * 6, word_gap = 30046 * 6;
    std::vector<int64_t> word_starts;
    int64_t first_mark = -1, last_end = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        if (run.mark) {
            EXPECT_TRUE(run.length == unit || run.length == 3 * unit) << "mark " << i << ": " << run.length;
            if (first_mark < 0) {
                first_mark = run.start;
                word_starts.push_back(run.start);
            }
            last_end = run.start + run.length;
        } else if (first_mark >= 0 && i + 1 < runs.size()) {
            EXPECT_TRUE(run.length == unit || run.length == character_gap || run.length == word_gap)
                << "gap " << i << ": " << run.length;
            if (run.length == word_gap) word_starts.push_back(run.start + run.length);
        }
    }
    ASSERT_EQ(word_starts.size(), 5u);
    for (std::size_t w = 1; w < word_starts.size(); ++w) EXPECT_EQ(word_starts[w] - word_starts[w - 1], 576000);
    // The five words with the word gap after the last: exactly one minute at 25 CPM.
    EXPECT_EQ(last_end - first_mark + word_gap, 5 * 576000);
}

TEST(Render, NoiseHasItsSignalToNoiseRatioIn500Hz) {
    // Long tones among silences, with noise and without: the noise is what
    // the first holds beyond the second's tone, scaled to its height. At 10
    // dB the tone is made quieter to leave the noise room; at 30 dB not.
    testing::TempFolder folder;
    const std::string text = "TTTTTTTT";
    ASSERT_EQ(render({"--speed", "20", "--wave", "sine", "--line", text, "clean.wav"}), 0);
    for (const double snr : {10.0, 30.0}) {
        SCOPED_TRACE(snr);
        ASSERT_EQ(render({"--speed", "20", "--wave", "sine", "--noise", std::to_string(snr), "--line", text,
                          "noisy.wav"}),
                  0);
        const auto clean = testing::as_doubles(testing::read_wav("clean.wav").samples);
        const auto noisy = testing::as_doubles(testing::read_wav("noisy.wav").samples);
        ASSERT_EQ(clean.size(), noisy.size());
        const testing::ToneAndNoise parts = testing::separate_noise(noisy, clean);
        const std::vector<double>& noise = parts.noise;
        EXPECT_NEAR(10 * std::log10(parts.tone_power / parts.noise_power), snr, 0.2);
        // Its bandwidth: the noise's power over its density at the tone (in
        // four seconds of it) is 500 Hz, so the ratio is also that of the tone
        // to what a 500 Hz filter around it passes of that density. Little of
        // the noise lies beyond ±500 Hz.
        const std::vector<double> stretch(noise.begin(), noise.begin() + 4 * WavSampleRate);
        double stretch_energy = 0;
        for (const double x : stretch) stretch_energy += x * x;
        const double density = testing::mean_density(stretch, WavSampleRate, 800, 100);
        EXPECT_NEAR(stretch_energy / static_cast<double>(stretch.size()) / density, NoiseBandwidthHz,
                    0.07 * NoiseBandwidthHz);
        EXPECT_GT(testing::energy_share_within(stretch, WavSampleRate, 800, 500), 0.99);
    }
}

TEST(Render, FadingMovesTheStrengthSlowlyAndNothingElse) {
    // 200 E at 100 CPM (a mark of 2796 samples every 0.23 s), fading over
    // about 5 s: the marks keep their places and lengths to the sample,
    // their strength wanders by more than 10 dB in all but by little from
    // one mark to the next, and nothing clips.
    testing::TempFolder folder;
    const std::string text(200, 'E');
    ASSERT_EQ(render({"--speed", "100", "--line", text, "steady.wav"}), 0);
    ASSERT_EQ(render({"--speed", "100", "--fading", "5", "--line", text, "fading.wav"}), 0);
    const auto steady = testing::read_wav("steady.wav").samples;
    const auto fading = testing::read_wav("fading.wav").samples;
    const auto steady_marks = testing::find_marks(steady);
    const auto fading_marks = testing::find_marks(fading);
    ASSERT_EQ(fading_marks.size(), 200u);
    ASSERT_EQ(steady_marks.size(), fading_marks.size());
    std::vector<double> strength_db;
    for (std::size_t i = 0; i < fading_marks.size(); ++i) {
        EXPECT_EQ(fading_marks[i].start, steady_marks[i].start) << i;
        EXPECT_EQ(fading_marks[i].length, steady_marks[i].length) << i;
        int peak = 0;
        for (int64_t n = fading_marks[i].start; n < fading_marks[i].start + fading_marks[i].length; ++n)
            peak = std::max(peak, std::abs(static_cast<int>(fading[static_cast<std::size_t>(n)])));
        ASSERT_LT(peak, 32767) << "clipped in mark " << i;
        strength_db.push_back(20 * std::log10(peak));
    }
    const auto [weakest, strongest] = std::minmax_element(strength_db.begin(), strength_db.end());
    EXPECT_GT(*strongest - *weakest, 10.0);
    double step = 0;
    for (std::size_t i = 1; i < strength_db.size(); ++i) step += std::abs(strength_db[i] - strength_db[i - 1]);
    // Strengths drawn afresh for each mark would differ by some 6 dB.
    EXPECT_LT(step / static_cast<double>(strength_db.size() - 1), 2.0);
}

TEST(Render, LongerRisesKeepMoreOfTheEnergyNearTheTone) {
    // PARIS at 100 CPM: the energy outside ±100 Hz of the 800 Hz tone falls
    // with every longer rise and fall, far below the square's (whose odd
    // harmonics alone hold a fifth of it).
    testing::TempFolder folder;
    double previous_outside = 1;
    for (const char* wave : {"square", "sine:1", "sine:5", "sine:10"}) {
        SCOPED_TRACE(wave);
        ASSERT_EQ(render({"--speed", "100", "--wave", wave, "--line", "PARIS", "paris.wav"}), 0);
        const auto samples = testing::as_doubles(testing::read_wav("paris.wav").samples);
        const double outside = 1 - testing::energy_share_within(samples, WavSampleRate, 800, 100);
        EXPECT_LT(outside, previous_outside / 2);
        previous_outside = outside;
    }
    EXPECT_LT(previous_outside, 1e-3);  // sine:10: below -30 dB
}

}  // namespace taprix

namespace taprix {

TEST(Render, ArgumentsThatCannotBeUsedAreRefusedInOneLine) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"only.wav"},
        {"a.txt", "b.wav", "c.wav"},
        {"a.txt", "out.aiff"},
        {"a.txt", "out"},
        {"--line", "PARIS", "a.txt", "out.wav"},
        {"--line", "tab\there", "out.wav"},
        {"--line", std::string(501, 'E'), "out.wav"},
        {"--line", "E", "--groups", "2", "out.wav"},
        {"--speed", "9", "a.txt", "out.wav"},
        {"--speed", "fast", "a.txt", "out.wav"},
        {"--tone", "2001", "a.txt", "out.wav"},
        {"--size", "5x84", "--groups", "1", "out.wav"},
        {"--size", "5", "--groups", "1", "out.wav"},
        {"--kind", "6", "--groups", "1", "out.wav"},
        {"--groups", "0", "out.wav"},
        {"--pause", "-1", "a.txt", "out.wav"},
        {"--spacing", "farnsworth", "a.txt", "out.wav"},
        {"--wave", "sine:20", "a.txt", "out.wav"},
        {"--noise", "50", "a.txt", "out.wav"},
        {"--key", "out.wav", "a.txt", "out.wav"},
        {"--frobnicate", "a.txt", "out.wav"},
        {"a.txt", "out.wav", "--speed"},
    };
    for (const auto& arguments : refused) {
        std::string shown;
        for (const auto& argument : arguments) shown += argument.substr(0, 20) + " ";
        SCOPED_TRACE(shown);
        RenderJob job;
        bool help = false;
        std::string problem;
        EXPECT_FALSE(parse_render_arguments(arguments, [](const char*) -> const char* { return nullptr; }, job, help,
                                            problem));
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
    // A setting of the environment that cannot be used is refused too, by its name.
    RenderJob job;
    bool help = false;
    std::string problem;
    EXPECT_FALSE(parse_render_arguments({"a.txt", "out.wav"},
                                        [](const char* name) -> const char* {
                                            return std::string(name) == "TAPRIX_SPACING" ? "wide" : nullptr;
                                        },
                                        job, help, problem));
    EXPECT_EQ(problem.find("TAPRIX_SPACING=wide cannot be used"), 0u) << problem;
    EXPECT_TRUE(parse_render_arguments({"--help"}, [](const char*) -> const char* { return nullptr; }, job, help,
                                       problem));
    EXPECT_TRUE(help);
}

TEST(Render, ATextThatCannotBeSoundedWritesNothingAndKeepsTheOldFile) {
    testing::TempFolder folder;
    folder.write("out.wav", "the learner's old file");
    folder.write("lines.txt", "CQ CQ\r\nDE JA1ZZZ\r\nK\tK\r\n");
    EXPECT_EQ(render({"lines.txt", "out.wav"}), 1);
    EXPECT_EQ(render({"missing.txt", "out.wav"}), 1);
    EXPECT_EQ(folder.read("out.wav"), "the learner's old file");
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"lines.txt", "out.wav"}));
}

TEST(Render, TheFoldersParametersAndTheLinesOfAText) {
    // TAPRIX.PAR: calibration 24000, tone 1000 Hz, 100 CPM (a unit of 240
    // counts, 1440 samples), each line twice.
    testing::TempFolder folder;
    folder.write("TAPRIX.PAR", "24000\r\n1000\r\n100\r\n5\r\n5\r\n0\r\n2\r\nTAPRIX.TXT\r\n");
    folder.write("lines.txt", "E\r\nT\r\n\x1a" "E");
    ASSERT_EQ(render({"--pause", "1", "lines.txt", "out.wav"}), 0);
    const auto marks = testing::find_marks(testing::read_wav("out.wav").samples);
    ASSERT_EQ(marks.size(), 4u);  // E, E, T, T: the byte 26 ends the text
    const int64_t lengths[] = {1440, 1440, 3 * 1440, 3 * 1440};
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].length, lengths[i]) << i;
    // One second after each sending, three units before each character.
    EXPECT_EQ(marks[1].start - (marks[0].start + marks[0].length), 48000 + 3 * 1440);
}

TEST(Render, GroupsAsTheBlockDrillMakesThemWithTheirKey) {
    testing::TempFolder folder;
    const std::vector<std::string> arguments = {"--groups", "3",    "--size",   "4x2",   "--kind", "2",
                                                "--seed",   "1985", "--framed", "--key", "KEY.TXT", "blocks.wav"};
    ASSERT_EQ(render(arguments), 0);
    const std::string key = folder.read("KEY.TXT");
    const auto audio = testing::read_wav("blocks.wav");
    ASSERT_TRUE(audio.valid) << audio.problem;
    // Each block a line of the key, CR LF, as a practice text is written.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < key.size();) {
        const std::size_t end = key.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(key.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), std::string("HR HR = 1234 1234 +").size()) << line;
        EXPECT_EQ(line.substr(0, 8), "HR HR = ");
        for (const char c : line.substr(8, 9)) EXPECT_TRUE(c == ' ' || (c >= '0' && c <= '9')) << line;
    }
    // The sound spells the key (75 CPM: a unit of 622 counts, 3732 samples).
    std::string heard;
    for (const auto& line : lines) heard += line + " ";
    heard.pop_back();
    EXPECT_EQ(testing::decode_morse(testing::find_runs(audio.samples), 3732), heard);
    // The same seed, the same groups.
    ASSERT_EQ(render(arguments), 0);
    EXPECT_EQ(folder.read("KEY.TXT"), key);
}

}  // namespace taprix
