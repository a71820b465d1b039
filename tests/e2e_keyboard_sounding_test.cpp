// The real binary keys "PARIS" typed in keyboard sounding onto the printer
// lines: the keying log must show the code's marks and gaps in units.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_folder.h"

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

// One sounding in the real binary; the failures it finds, empty when none.
void sound_paris_and_check_the_log(std::vector<std::string>& failures) {
    failures.clear();
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    // About 30 ms a unit at 75 CPM on today's processors; the test measures the
    // unit from the log itself, so the machine's speed does not matter.
    folder.write("TAPRIX.PAR", "3120000\r\n-1\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
    testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_KEYER", "log:keys.log"}}});
    ASSERT_TRUE(session.wait_for("番号を選んでください")) << session.output();
    session.send("8");
    ASSERT_TRUE(session.wait_for("(Now:OFF)")) << session.output();
    session.send("3");
    ASSERT_TRUE(session.wait_for("(Now:ON)")) << session.output();
    session.send("\r");
    ASSERT_TRUE(session.wait_for("PrtOn)")) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("PARIS@");
    ASSERT_TRUE(session.wait_for("PARIS@")) << session.output();
    ASSERT_TRUE(session.wait_for("番号を選んでください", std::chrono::seconds(60))) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    // Marks and gaps between the first key-down and the last key-up.
    const auto log = read_keying_log(folder.read("keys.log"));
    std::size_t first = 0;
    while (first < log.size() && log[first].byte != 0xFF) ++first;
    std::size_t last = log.size();  // one past the key-up that follows the last key-down
    while (last > first && log[last - 1].byte != 0xFF) --last;
    ASSERT_LT(last, log.size());
    ++last;
    std::vector<double> stretches;
    for (std::size_t i = first; i + 1 < last; ++i) {
        EXPECT_EQ(log[i].byte, (i - first) % 2 == 0 ? 0xFF : 0x00);
        stretches.push_back(log[i + 1].seconds - log[i].seconds);
    }
    // P .--.  A .-  R .-.  I ..  S ...: marks of 1 or 3, gaps of 1 inside a
    // character and 3 between characters (the keys were typed ahead).
    const std::vector<int> expected = {1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3,
                                       1, 1, 1, 1, 1};
    ASSERT_EQ(stretches.size(), expected.size());
    double total = 0;
    for (const double stretch : stretches) total += stretch;
    const double unit = total / 43.0;  // 46 units of PARIS less the 3 before its first mark
    // The busy wait's speed wanders on a shared machine (the same unit measured
    // 18 to 39 ms in a row on a virtual machine here), so each stretch is only
    // told short (1) or long (3) around 2 units, and two misreadings of 27 pass;
    // the exact units are the fake platform's tests' job.
    std::vector<std::string> misread;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if ((stretches[i] / unit < 2.0 ? 1 : 3) != expected[i])
            misread.push_back("stretch " + std::to_string(i) + " is " + std::to_string(stretches[i] / unit) +
                              " units, not " + std::to_string(expected[i]) + " (unit " +
                              std::to_string(unit * 1000) + " ms)");
    if (misread.size() > 2) failures = misread;
}

}  // namespace

TEST(EndToEnd, KeyboardSoundingKeysParisOnThePrinterLines) {
    // The busy wait can be preempted on a loaded machine; a wrong pattern fails
    // every attempt.
    std::vector<std::string> failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        sound_paris_and_check_the_log(failures);
        if (failures.empty() || ::testing::Test::HasFatalFailure()) break;
    }
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace taprix
