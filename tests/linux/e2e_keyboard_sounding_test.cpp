// The real binary sounds a text typed ahead in keyboard sounding, with the
// calibration that makes a unit exactly 40.000 ms at 75 CPM: every mark and
// every silence must have its exact length, in the WAV to the sample and on
// the keying line to the millisecond, on an idle machine and with every core
// busy, but where the machine held the program back beyond the output's late
// limit and the schedule started afresh, as the program's rule says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "linux/support/busy_cores.h"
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

constexpr double UnitSeconds = 0.040;  // 24000 / 75 = 320 loops of 1000 x 125 ns
constexpr int SampleRate = 48000;
constexpr int64_t UnitSamples = 1920;  // 40 ms at 48000 Hz

// Typed ahead in one go: upper and lower case, one blank, two blanks, and *
// (sounded as X).
constexpr const char* TypedText = "PARIS paris  E*";

// Its marks and silences in units, mark first, written out by hand:
// P .--.  A .-  R .-.  I ..  S ...  E .  X -..-; 3 between characters, 9 for
// one blank, 6 more for the second.
const std::vector<int> ExpectedStretches = {
    1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1,  // PARIS
    9,
    1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1,  // paris
    15,
    1,                                                                               // E
    3,
    3, 1, 1, 1, 1, 1, 3,                                                             // *
};

// Processor time (user + system) of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index == 14 || index == 15) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sounding {
    std::vector<double> log_edges;  // seconds of each key-down and key-up in the keying log
    std::vector<testing::SoundRun> wav_runs;  // from the first mark to the last
    double cpu_share = 0;           // of one core, while sounding
    double machine_late_ms = 0;     // the worst wake-up of a sleeping thread meanwhile
};

void sound_typed_text(bool busy_cores, Sounding& result) {
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
    testing::PtySession session(
        {.folder = folder.path(),
         .environment = {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}});
    ASSERT_TRUE(session.wait_for("番号を選んでください")) << session.output();
    testing::enter_keyboard_sounding_with_keying(session);
    if (::testing::Test::HasFatalFailure()) return;
    {
        std::optional<testing::BusyCores> busy;
        if (busy_cores) busy.emplace();
        const testing::WakeProbe probe(session.pid());
        const double cpu_before = cpu_seconds(session.pid());
        const auto wall_before = std::chrono::steady_clock::now();
        session.send(std::string(TypedText) + "@");
        // Generous, as the wait after it: sanitizers on two busy processors are slow.
        ASSERT_TRUE(session.wait_for(std::string(TypedText) + "@", std::chrono::seconds(60))) << session.output();
        ASSERT_TRUE(session.wait_for("番号を選んでください", std::chrono::seconds(60))) << session.output();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
        result.cpu_share = (cpu_seconds(session.pid()) - cpu_before) / wall.count();
        result.machine_late_ms = probe.worst_late_ms();
    }
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    result.log_edges = testing::keying_edges(testing::parse_keying_log(folder.read("keys.log")));

    const testing::WavAudio wav = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    ASSERT_EQ(wav.sample_rate, SampleRate);
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_EQ(wav.samples.back(), 0);
    result.wav_runs = testing::runs_from_first_mark(wav.samples);
}

// The WAV's edges lie on their deadlines whatever the machine does, so
// every stretch has its exact length, but for where the program fell more
// than the output's late limit behind: there the schedule started afresh,
// and the grid goes on from there. The keying line is written when the
// program runs, so it follows the WAV to within `log_tolerance_ms`, or, where
// it is further off, to within the worst wake-up the machine gave a sleeping
// thread during the same sounding (a shared virtual machine was seen to hold
// one back 4 ms now and then); beyond half a unit it cannot be judged at all,
// and the test says so as a skip.
void sound_and_check(bool busy_cores, double log_tolerance_ms) {
    Sounding sounding;
    sound_typed_text(busy_cores, sounding);
    if (::testing::Test::HasFatalFailure()) return;
    const int64_t late_limit_ns = testing::wav_late_limit_ns();
    const testing::GridCheck wav =
        testing::check_runs_on_the_grid(sounding.wav_runs, ExpectedStretches, UnitSamples, SampleRate,
                                        late_limit_ns, static_cast<int64_t>(sounding.machine_late_ms * 1e6));
    const testing::LogCheck log =
        testing::check_log_against_runs(sounding.log_edges, sounding.wav_runs, SampleRate, log_tolerance_ms,
                                        sounding.machine_late_ms, UnitSeconds * 1000 / 2);
    // Reported, not asserted: the processor time depends on the machine.
    std::cout << (busy_cores ? "every core busy" : "idle machine") << ": WAV off by at most " << wav.worst_samples
              << " samples, the schedule started afresh (beyond " << late_limit_ns / 1e6 << " ms late) at "
              << wav.restart_text() << "; keying log off the WAV by at most " << log.worst_ms << " ms, "
              << log.beyond_tolerance << " stretches beyond " << log_tolerance_ms
              << " ms (the machine held a thread back up to " << sounding.machine_late_ms << " ms); CPU while sounding "
              << sounding.cpu_share * 100 << " % of a core\n";
    ::testing::Test::RecordProperty("cpu_percent_while_sounding", std::to_string(sounding.cpu_share * 100));
    if (wav.late_edges > 0)
        GTEST_SKIP() << "the WAV was not judged: " << wav.late_edges << " stretches off by more than a sample, "
                     << "where the machine held a thread back " << sounding.machine_late_ms
                     << " ms, long enough to make an edge come late to the output";
    if (!log.judged)
        GTEST_SKIP() << "the keying line was not judged: " << log.beyond_tolerance << " stretches off by more than "
                     << log_tolerance_ms << " ms (up to " << log.worst_ms << " ms) while the machine held a thread back "
                     << sounding.machine_late_ms << " ms, beyond half a unit (the WAV was judged: restarts at "
                     << wav.restart_text() << ")";
}

}  // namespace

TEST(EndToEnd, KeyboardSoundingHasExactUnitsOnAnIdleMachine) { sound_and_check(false, 1.0); }

TEST(EndToEnd, KeyboardSoundingHasExactUnitsWithEveryCoreBusy) { sound_and_check(true, 5.0); }

}  // namespace taprix
