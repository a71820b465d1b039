// The real binary sounds "PARIS PARIS" typed in keyboard sounding: the keying
// log carries the code, and the WAV of what would be heard has the same edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

struct LogLine {
    double seconds;
    int byte;
};

std::vector<LogLine> read_keying_log(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        lines.push_back({std::stod(line.substr(0, blank)), std::stoi(line.substr(blank + 1), nullptr, 16)});
    }
    return lines;
}

// P .--.  A .-  R .-.  I ..  S ...: marks of 1 or 3 units, gaps of 1 inside a
// character, 3 between characters (the keys were typed ahead), 9 between words.
std::vector<int> paris_paris_stretches() {
    return {1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1,  // PARIS
            9,
            1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1};  // PARIS
}

int read_as_units(double units) { return units < 2.0 ? 1 : units < 6.0 ? 3 : 9; }

// One sounding in the real binary; the failures it finds, empty when none.
void sound_paris_and_check(std::vector<std::string>& failures) {
    failures.clear();
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    // About 30 ms a unit at 75 CPM on today's processors; the test measures the
    // unit from the log itself, so the machine's speed does not matter.
    folder.write("TAPRIX.PAR", "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
    testing::PtySession session(
        {.folder = folder.path(),
         .environment = {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}});
    ASSERT_TRUE(session.wait_for("番号を選んでください")) << session.output();
    session.send("8");
    ASSERT_TRUE(session.wait_for("(Now:OFF)")) << session.output();
    session.send("3");
    ASSERT_TRUE(session.wait_for("(Now:ON)")) << session.output();
    session.send("\r");
    ASSERT_TRUE(session.wait_for("PrtOn)")) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("PARIS PARIS@");
    ASSERT_TRUE(session.wait_for("PARIS PARIS@")) << session.output();
    ASSERT_TRUE(session.wait_for("番号を選んでください", std::chrono::seconds(60))) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    // The keying log between the first key-down and the key-up after the last.
    const auto log = read_keying_log(folder.read("keys.log"));
    std::size_t first = 0;
    while (first < log.size() && log[first].byte != 0xFF) ++first;
    std::size_t last = log.size();
    while (last > first && log[last - 1].byte != 0xFF) --last;
    ASSERT_LT(last, log.size());
    ++last;
    std::vector<double> edges;  // seconds of each key-down and key-up
    for (std::size_t i = first; i < last; ++i) {
        EXPECT_EQ(log[i].byte, (i - first) % 2 == 0 ? 0xFF : 0x00);
        edges.push_back(log[i].seconds);
    }
    const std::vector<int> expected = paris_paris_stretches();
    ASSERT_EQ(edges.size(), expected.size() + 1);

    // The busy wait's speed wanders on a shared machine (the same unit measured
    // 16 to 41 ms in a row on a virtual machine here), so each stretch is read
    // as 1, 3 or 9 units against the speed of the stretches around it, as a
    // listener follows a sender; a few misreadings pass. The exact units are
    // the fake platform's tests' job.
    std::vector<std::string> misread;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t from = i < 4 ? 0 : i - 4;
        const std::size_t to = std::min(expected.size(), i + 5);
        double seconds = 0;
        int units = 0;
        for (std::size_t j = from; j < to; ++j) {
            seconds += edges[j + 1] - edges[j];
            units += expected[j];
        }
        const double local_unit = seconds / units;
        const double measured = (edges[i + 1] - edges[i]) / local_unit;
        if (read_as_units(measured) != expected[i])
            misread.push_back("stretch " + std::to_string(i) + " is " + std::to_string(measured) + " units, not " +
                              std::to_string(expected[i]) + " (unit there " + std::to_string(local_unit * 1000) +
                              " ms)");
    }
    if (misread.size() > 4) failures = misread;

    // The WAV carries the same elements: each of its edges stands a constant
    // latency after the keying line's, since both follow the same calls.
    const testing::WavAudio wav = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    const auto marks = testing::find_marks(wav.samples);
    ASSERT_EQ(marks.size() * 2, edges.size());
    std::vector<double> offsets;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        offsets.push_back(static_cast<double>(marks[i].start) / wav.sample_rate - edges[2 * i]);
        offsets.push_back(static_cast<double>(marks[i].start + marks[i].length) / wav.sample_rate - edges[2 * i + 1]);
    }
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double latency = sorted[sorted.size() / 2];
    int apart = 0;
    for (const double offset : offsets) apart += std::fabs(offset - latency) > 0.002 ? 1 : 0;
    EXPECT_LE(apart, 2) << "edges of the WAV more than 2 ms from the keying log's after a latency of "
                        << latency * 1000 << " ms";
    // Silent at its end.
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_EQ(wav.samples.back(), 0);
}

}  // namespace

TEST(EndToEnd, KeyboardSoundingKeysAndSoundsParis) {
    // The busy wait can be preempted on a loaded machine; a wrong pattern fails
    // every attempt.
    std::vector<std::string> failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        sound_paris_and_check(failures);
        if (failures.empty() || ::testing::Test::HasFailure()) break;
    }
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace taprix
