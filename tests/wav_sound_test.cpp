#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "platform/tone_renderer.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

void sleep_until(int64_t when_ns) {
    while (monotonic_ns() < when_ns) sleep_until_ns(when_ns);
}

// PARIS as key-down / key-up lengths in units: .--. .- .-. .. ...
const std::vector<int> paris_units = {1, 1, 3, 1, 3, 1, 1, 3,  1, 1, 3, 3,  1, 1, 3, 1, 1, 3,  1, 1, 1, 3,  1, 1, 1, 1, 1};

}  // namespace

TEST(WavSound, RecordsEveryEdgeAtTheSampleOfItsCall) {
    testing::TempFolder folder;
    std::string error;
    auto sound = open_wav_sound("paris.wav", WaveShape::square, 8, error);
    ASSERT_NE(sound, nullptr) << error;
    // The edge times are whatever the calls' stamps are; the file must hold
    // exactly those distances, whatever the writer thread was doing.
    const int64_t unit_ns = 20'000'000;
    std::vector<double> stamps;
    int64_t next = monotonic_ns() + 30'000'000;
    int64_t worst_wake_ns = 0;  // how late the schedule was kept
    std::vector<bool> valid_while_writing;
    sound->off(monotonic_ns());  // the first call pays for loading its code; not inside the pattern
    for (std::size_t i = 0; i <= paris_units.size(); ++i) {
        sleep_until(next);
        const int64_t stamp = monotonic_ns();
        stamps.push_back(static_cast<double>(stamp));
        worst_wake_ns = std::max(worst_wake_ns, stamp - next);
        i % 2 == 0 ? sound->on(stamp) : sound->off(stamp);
        // From the stamp: a late wake-up (a loaded machine) lengthens the
        // stretch before it, and never leaves the next one too short to record.
        if (i < paris_units.size()) next = stamp + paris_units[i] * unit_ns;
        // Read back now and then while the writer appends.
        if (i % 8 == 7) valid_while_writing.push_back(testing::read_wav("paris.wav").valid);
    }
    sound->close();
    sound->close();  // a second close does nothing
    EXPECT_EQ(std::count(valid_while_writing.begin(), valid_while_writing.end(), false), 0);

    const auto audio = testing::read_wav("paris.wav");
    ASSERT_TRUE(audio.valid) << audio.problem;
    EXPECT_EQ(audio.sample_rate, 48000);
    EXPECT_FALSE(audio.rf64);  // a short file is a plain WAV
    EXPECT_EQ(audio.declared_bytes, audio.available_bytes);
    // Only a schedule kept to a quarter unit still spells the text.
    if (worst_wake_ns < unit_ns / 4) {
        EXPECT_EQ(testing::decode_morse(testing::find_runs(audio.samples), unit_ns * 48000 / 1e9), "PARIS");
    }
    const auto marks = testing::find_marks(audio.samples);
    ASSERT_EQ(marks.size() * 2, stamps.size());
    // Each edge, measured from the first, lies at the sample of its stamp
    // (each rounded to its own sample: at most one apart).
    for (std::size_t edge = 1; edge < stamps.size(); ++edge) {
        const auto& mark = marks[edge / 2];
        const double position =
            static_cast<double>((edge % 2 == 0 ? mark.start : mark.start + mark.length) - marks[0].start);
        EXPECT_NEAR(position, (stamps[edge] - stamps[0]) * 48000 / 1e9, 1.0) << "edge " << edge;
    }
    // 800 Hz from divisor 2496 is exactly 60 samples a period: the plain square.
    EXPECT_EQ(audio.samples[static_cast<std::size_t>(marks[0].start)], 16384);
    EXPECT_EQ(audio.samples.back(), 0);
}

// A plain WAV's sizes end at 4 GiB (12.4 hours): the file turns RF64 there and
// stays valid at every moment, before, at and after the turn. The writer
// starts as if it had recorded all but the last second before 4 GiB (the
// silence a hole in the file), so the turn comes in real time within a second.
TEST(WavSound, PastFourGibibytesTheFileTurnsRf64AndStaysValid) {
    testing::TempFolder folder;
    const uint64_t plain_limit = 0xFFFFFFFFull - 72;  // the RIFF size counts 72 header bytes besides the data
    const uint64_t silence = plain_limit - plain_limit % 2 - 2 * 48000;
    std::string error;
    auto sound = open_wav_sound_after_silence("long.wav", WaveShape::square, 8, silence, error);
    ASSERT_NE(sound, nullptr) << error;
    const int64_t unit_ns = 50'000'000;
    std::vector<int64_t> stamps;
    int plain_with_data = 0, rf64 = 0, not_valid = 0;
    std::string problem;
    int64_t next = monotonic_ns() + unit_ns;
    for (int edge = 0; edge < 40; ++edge) {  // 2 s: 20 marks of 1 unit, 1 unit apart
        sleep_until(next);
        const int64_t stamp = monotonic_ns();
        stamps.push_back(stamp);
        edge % 2 == 0 ? sound->on(stamp) : sound->off(stamp);
        next = stamp + unit_ns;
        const auto seen = testing::read_wav_end("long.wav", 0);
        if (!seen.valid) ++not_valid, problem = seen.problem;
        else if (seen.rf64) ++rf64;
        else if (seen.declared_bytes > silence) ++plain_with_data;
    }
    sound->close();
    EXPECT_EQ(not_valid, 0) << problem;
    EXPECT_GT(plain_with_data, 0);
    EXPECT_GT(rf64, 0);

    const auto audio = testing::read_wav_end("long.wav", 3 * 48000);
    ASSERT_TRUE(audio.valid) << audio.problem;
    EXPECT_TRUE(audio.rf64);
    const uint64_t file_size = std::filesystem::file_size("long.wav");
    EXPECT_EQ(audio.riff_bytes, file_size - 8);
    EXPECT_EQ(audio.declared_bytes, file_size - 80);
    EXPECT_GT(audio.declared_bytes, silence + 2 * 2 * 48000);
    EXPECT_EQ(audio.sample_rate, 48000);
    // The recording after the silence: every mark where its stamps put it.
    const auto marks = testing::find_marks(audio.samples);
    ASSERT_EQ(marks.size() * 2, stamps.size());
    for (std::size_t edge = 1; edge < stamps.size(); ++edge) {
        const auto& mark = marks[edge / 2];
        const double position =
            static_cast<double>((edge % 2 == 0 ? mark.start : mark.start + mark.length) - marks[0].start);
        EXPECT_NEAR(position, static_cast<double>(stamps[edge] - stamps[0]) * 48000 / 1e9, 1.0) << "edge " << edge;
    }
    EXPECT_EQ(audio.samples.back(), 0);
}

TEST(WavSound, CloseEndsAToneThatIsStillOn) {
    testing::TempFolder folder;
    std::string error;
    auto sound = open_wav_sound("on.wav", WaveShape::sine, 10, error);
    ASSERT_NE(sound, nullptr) << error;
    sound->on(monotonic_ns());
    sleep_until(monotonic_ns() + 50'000'000);
    sound->close();
    const auto audio = testing::read_wav("on.wav");
    ASSERT_TRUE(audio.valid) << audio.problem;
    ASSERT_EQ(testing::find_marks(audio.samples).size(), 1u);
    EXPECT_EQ(audio.samples.back(), 0);
}

TEST(WavSound, UnwritablePathIsAOneLineError) {
    std::string error;
    EXPECT_EQ(open_wav_sound("/nonexistent-folder/x.wav", WaveShape::square, 8, error), nullptr);
    EXPECT_NE(error.find("/nonexistent-folder/x.wav"), std::string::npos);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace taprix
