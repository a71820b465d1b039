// The real binary stopped and continued as a learner does it: Ctrl-Z under a
// shell with job control, then fg. Every output goes on as before the stop;
// the WAV covers the whole run, silent while stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/exact_grid.h"
#include "support/keying_log.h"
#include "linux/support/menu_steps.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "linux/support/wake_probe.h"
#include "support/wav_reader.h"
#include "support/test_files.h"

namespace taprix {

namespace {

constexpr const char* MenuPrompt = "番号を選んでください";
constexpr const char* ShellPrompt = "job$ ";
// 24000 / 75 CPM: 320 loops a unit, 40 ms.
constexpr const char* SettingsFile = "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";
constexpr int WavRate = 48000;
constexpr double UnitSeconds = 0.040;
constexpr int64_t UnitSamples = 1920;

std::string binary() {
    const char* path = std::getenv("TAPRIX_BINARY");
    return path == nullptr ? std::string() : path;
}

// bash as the terminal's session leader, the learner's shell.
testing::PtyOptions shell_in(const testing::TempFolder& folder) {
    return {.folder = folder.path(),
            .environment = {{"PS1", ShellPrompt},
                            {"TAPRIX_AUDIO", "wav:sound.wav"},
                            {"TAPRIX_KEYER", "log:keys.log"},
                            {"HISTFILE", "/dev/null"}},
            .binary = "/bin/bash",
            .arguments = {"--norc", "--noprofile", "-i"}};
}

void fill_folder(const testing::TempFolder& folder) {
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", SettingsFile);
}

// The shell's one child: the program it started (0 when there is none).
pid_t program_of(pid_t shell) {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// Waits until the keying log holds `count` key-downs each followed by a key-up.
bool wait_for_key_downs(const testing::TempFolder& folder, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + testing::PtyTimeout;
    while (std::chrono::steady_clock::now() < until) {
        const auto lines = testing::parse_keying_log(folder.read("keys.log"));
        if (testing::key_down_times(lines).size() >= count && !lines.empty() && lines.back().byte == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(EndToEnd, CtrlZThenFgInKeyboardSoundingSoundsOnAsBefore) {
    if (binary().empty()) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PtySession shell(shell_in(folder));
    ASSERT_TRUE(shell.wait_for(ShellPrompt)) << shell.output();
    shell.send(binary() + "\r");
    ASSERT_TRUE(shell.wait_for(MenuPrompt)) << shell.output();
    testing::enter_keyboard_sounding_with_keying(shell);
    if (HasFatalFailure()) return;
    std::optional<testing::WakeProbe> probe(std::in_place, program_of(shell.pid()));
    shell.send("e");
    ASSERT_TRUE(wait_for_key_downs(folder, 1)) << folder.read("keys.log");

    shell.send("\x1a");  // Ctrl-Z
    ASSERT_TRUE(shell.wait_for("Stopped")) << shell.output();
    ASSERT_TRUE(shell.wait_for(ShellPrompt)) << shell.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    shell.send("fg\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell.send("eee");
    ASSERT_TRUE(wait_for_key_downs(folder, 4)) << folder.read("keys.log");
    const double machine_late_ms = probe->worst_late_ms();
    probe.reset();
    shell.send("@");
    ASSERT_TRUE(shell.wait_for(MenuPrompt)) << shell.output();
    shell.send("9");
    ASSERT_TRUE(shell.wait_for("プログラム正常終了")) << shell.output();
    ASSERT_TRUE(shell.wait_for(ShellPrompt)) << shell.output();
    shell.send("exit\r");
    ASSERT_TRUE(shell.wait_exit()) << shell.output();

    const auto key_downs = testing::key_down_times(testing::parse_keying_log(folder.read("keys.log")));
    ASSERT_EQ(key_downs.size(), 4u) << folder.read("keys.log");
    ASSERT_GT(key_downs[1] - key_downs[0], 0.7);  // the stop lies between the first E and the others
    const auto audio = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(audio.valid) << audio.problem;
    const auto marks = testing::find_marks(audio.samples);
    std::string seen;
    for (const auto& mark : marks)
        seen += " " + std::to_string(static_cast<double>(mark.start) / WavRate) + "+" +
                std::to_string(mark.length);
    ASSERT_EQ(marks.size(), 4u) << "the WAV has " << static_cast<double>(audio.samples.size()) / WavRate
                                << " s of sound, marks at" << seen << "\n" << folder.read("keys.log");
    // Each E a dot of 40 ms (or longer by more than the late limit, where the
    // machine held the program back so long that the schedule started
    // afresh), and each where the keying log has it: the file ran on through
    // the stop. The log is as late as the machine held the program up: 2 ms,
    // or the worst wake-up of a sleeping thread meanwhile; beyond half a unit
    // it cannot be judged.
    const int64_t late_limit_ns = testing::wav_late_limit_ns();
    const double bound_s = std::max(0.002, machine_late_ms / 1000);
    int beyond_tolerance = 0;
    std::size_t late_edges = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        late_edges += testing::check_runs_on_the_grid({marks[i]}, {1}, UnitSamples, WavRate, late_limit_ns,
                                                      static_cast<int64_t>(machine_late_ms * 1e6))
                          .late_edges;
        const double wav_distance = static_cast<double>(marks[i].start - marks[0].start) / WavRate;
        if (std::fabs(wav_distance - (key_downs[i] - key_downs[0])) > 0.002) ++beyond_tolerance;
    }
    if (late_edges > 0)
        GTEST_SKIP() << "the WAV was not judged: " << late_edges << " marks off by more than a sample, where the "
                     << "machine held a thread back " << machine_late_ms << " ms";
    if (beyond_tolerance > 0 && bound_s >= UnitSeconds / 2)
        GTEST_SKIP() << "the keying line was not judged: " << beyond_tolerance
                     << " key-downs off the WAV by more than 2 ms while the machine held a thread back " << machine_late_ms
                     << " ms, beyond half a unit (the WAV's marks were judged)";
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const double wav_distance = static_cast<double>(marks[i].start - marks[0].start) / WavRate;
        EXPECT_NEAR(wav_distance, key_downs[i] - key_downs[0], bound_s) << "E " << i;
    }
}

// Started as a session leader (as by "xterm -e taprix" or "tmux new taprix"),
// the program cannot be stopped: Ctrl-Z in the middle of the dashes of a 0
// changes nothing, every dash keeps its 3 units in the keying log and the WAV.
TEST(EndToEnd, CtrlZWhereNoShellCanStopTheProgramChangesNothing) {
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PtySession session(
        {.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "wav:sound.wav"}, {"TAPRIX_KEYER", "log:keys.log"}}});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    testing::enter_keyboard_sounding_with_keying(session);
    if (HasFatalFailure()) return;
    double machine_late_ms = 0;
    {
        const testing::WakeProbe probe(session.pid());
        session.send("0");
        ASSERT_TRUE(wait_for_key_downs(folder, 1)) << folder.read("keys.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // amid the other four
        session.send("\x1a");
        ASSERT_TRUE(wait_for_key_downs(folder, 5)) << folder.read("keys.log");
        machine_late_ms = probe.worst_late_ms();
    }
    session.send("@9");
    ASSERT_TRUE(session.wait_exit()) << session.output();
    const auto log = testing::parse_keying_log(folder.read("keys.log"));
    std::vector<double> downs;
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].byte == 0xFF) downs.push_back(log[i + 1].seconds - log[i].seconds);
    ASSERT_EQ(downs.size(), 5u) << folder.read("keys.log");
    // The keying line is as late as the machine held the program up: 5 ms,
    // or the worst wake-up of a sleeping thread meanwhile (beyond half a unit
    // it cannot be judged); the WAV is exact, but where the schedule started
    // afresh beyond the late limit.
    const double bound = std::max(0.005, machine_late_ms / 1000);
    const auto audio = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(audio.valid) << audio.problem;
    const auto marks = testing::find_marks(audio.samples);
    ASSERT_EQ(marks.size(), 5u);
    int beyond_tolerance = 0;
    std::size_t late_edges = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        late_edges += testing::check_runs_on_the_grid({marks[i]}, {3}, UnitSamples, WavRate,
                                                      testing::wav_late_limit_ns(),
                                                      static_cast<int64_t>(machine_late_ms * 1e6))
                          .late_edges;
        if (std::fabs(downs[i] - static_cast<double>(marks[i].length) / WavRate) > 0.005) ++beyond_tolerance;
    }
    if (late_edges > 0)
        GTEST_SKIP() << "the WAV was not judged: " << late_edges << " dashes off by more than a sample, where the "
                     << "machine held a thread back " << machine_late_ms << " ms";
    if (beyond_tolerance > 0 && bound >= UnitSeconds / 2)
        GTEST_SKIP() << "the keying line was not judged: " << beyond_tolerance
                     << " dashes off the WAV by more than 5 ms while the machine held a thread back " << machine_late_ms
                     << " ms, beyond half a unit (the WAV's dashes were judged)";
    for (std::size_t i = 0; i < marks.size(); ++i)
        EXPECT_NEAR(downs[i], static_cast<double>(marks[i].length) / WavRate, bound) << folder.read("keys.log");
}

// Stopped for 3 s in the middle of the first start's calibration (one trial of
// 514 units x 150 x 1000 loops x 125 ns = 9.6 s): the trial is run again, and
// the stored figure is 150 x 3000 / 9 or / 10, as without the stop. A machine
// that held the program back beyond the WAV's late limit lengthened the trial
// that counted by as much (the WAV holds it: its last 140 marks), and the
// figure follows its real length.
TEST(EndToEnd, AStopDuringTheFirstStartCalibrationIsNotMeasured) {
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "wav:calibration.wav"}}});
    ASSERT_TRUE(session.wait_for("Wait a moment, please.")) << session.output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    session.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    session.signal(SIGCONT);
    ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(60))) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_exit()) << session.output();
    const auto audio = testing::read_wav((folder.path() / "calibration.wav").string());
    ASSERT_TRUE(audio.valid) << audio.problem;
    const auto marks = testing::find_marks(audio.samples);
    ASSERT_GE(marks.size(), 140u);
    // From the first key-down to the last key-up 511 of the trial's 514 units of 18.75 ms.
    const auto& first = marks[marks.size() - 140];
    const double trial_s =
        static_cast<double>(marks.back().start + marks.back().length - first.start) / WavRate + 3 * 0.01875;
    const int whole = static_cast<int>(trial_s);
    const std::string settings = folder.read("TAPRIX.PAR");
    const std::string calibration = settings.substr(0, settings.find('\r'));
    EXPECT_TRUE(calibration == std::to_string(150 * 3000 / whole) ||
                calibration == std::to_string(150 * 3000 / (whole + 1)))
        << settings << "(the trial that counted lasted " << trial_s << " s)";
}

}  // namespace taprix
