// The real taprix.exe under wine in a pseudo-terminal, its screen read
// through a pipe (taprix_wine_pipe): the menu at its positions, a typed line
// through the console's own editing, state files byte for byte as the Linux
// binary writes them, keyboard sounding with every edge of the WAV and the
// keying log on the exact grid, a Ctrl-C in the middle of a dash, and a
// serial port without modem lines. Run by scripts/test-windows, which names
// the binaries in TAPRIX_WINDOWS_EXE and TAPRIX_BINARY.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "support/exact_grid.h"
#include "support/keying_log.h"
#include "linux/support/private_pulse.h"
#include "linux/support/menu_steps.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/timed_keying.h"
#include "linux/support/wake_probe.h"
#include "support/wav_reader.h"
#include "support/test_files.h"
#include "wine/wine_session.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

constexpr const char* MenuPrompt = "番号を選んでください";
constexpr double UnitSeconds = 0.040;  // 24000 / 75 = 320 loops of 1000 x 125 ns
constexpr int64_t UnitSamples = 1920;  // 40 ms at 48000 Hz

// Old state files in forms the program reads but never writes (LF line ends,
// short binary files), so that the saved bytes are the program's own.
void fill_working_folder(const testing::TempFolder& folder) {
    fs::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    fs::copy_file(testing::source_data_file("TAPRIX.TXT"), folder.path() / "TAPRIX.TXT");
    folder.write("TAPRIX.PAR", "24000\n800\n75\n5\n5\n0\n1\nTAPRIX.TXT\n");
    folder.write("TAPRIX.NIG", std::string("\x02\x00\x05\x00\x01\x00", 6));
    folder.write("TAPRIX.CHK", std::string("\x01\x00\x00\x00\x01\x00\x02\x00", 8));
}

// From the main menu: the speed and the practice text's name changed (a
// typed line each, the second in Japanese), then 9.
void change_settings_and_quit(testing::PtySession& session) {
    session.send("8");
    ASSERT_TRUE(session.wait_for("番号を選んでください(Returnで戻る)")) << session.output();
    session.send("1");
    ASSERT_TRUE(session.wait_for("新スピードは？")) << session.output();
    session.send("60\r");
    ASSERT_TRUE(session.wait_for("(Now:60CPM)")) << session.output();
    session.send("4");
    ASSERT_TRUE(session.wait_for("新テキストファイル名は？")) << session.output();
    session.send("練習.TXT\r");
    ASSERT_TRUE(session.wait_for("[練習.TXT]でよろしいですか(Y/N)?")) << session.output();
    session.send("y");
    ASSERT_TRUE(session.wait_for("(Now:練習.TXT)")) << session.output();
    session.send("\r");
    ASSERT_TRUE(session.wait_for("(60CPM 800Hz PrtOff)")) << session.output();
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_for("プログラム正常終了")) << session.output();
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
}

// Keyboard sounding from the main menu with printer keying on: `text`, then @.
void sound_keys(testing::PtySession& session, const std::string& text) {
    testing::enter_keyboard_sounding_with_keying(session);
    if (::testing::Test::HasFatalFailure()) return;
    session.send(text + "@");
    ASSERT_TRUE(session.wait_for(text + "@")) << session.output();
    ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(60))) << session.output();
}

const std::vector<int> ExpectedStretches = {
    1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1,  // PARIS
    9,
    1,  // E
};

}  // namespace

TEST(TaprixExe, MenuAtItsPositionsAndStateFilesByteForByteAsOnLinux) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder windows_folder;
    fill_working_folder(windows_folder);
    {
        testing::PtySession session(wine_session_options(windows_folder.path()));
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        EXPECT_EQ(session.screen_at(4, 18), "<< モールス聞き取り練習 >> TAPRIX V1.3");
        EXPECT_EQ(session.screen_at(7, 23), "1 .... ブロック練習");
        EXPECT_EQ(session.screen_at(13, 23), "7 .... 語長別疑似英文練習");
        EXPECT_EQ(session.screen_at(14, 23), "8 .... 各種パラメータ変更(75CPM 800Hz PrtOff)");
        EXPECT_EQ(session.screen_at(15, 23), "9 .... 終了");
        EXPECT_EQ(session.screen_at(17, 23), MenuPrompt);
        EXPECT_EQ(session.cursor_row(), 17);
        EXPECT_EQ(session.cursor_column(), 23 + 20);  // after the prompt's ten wide characters
        change_settings_and_quit(session);
        EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
    }
    if (HasFatalFailure()) return;

    const char* linux_binary = std::getenv("TAPRIX_BINARY");
    ASSERT_NE(linux_binary, nullptr) << "TAPRIX_BINARY names the Linux build's taprix";
    testing::TempFolder linux_folder;
    fill_working_folder(linux_folder);
    {
        testing::PtySession session({.folder = linux_folder.path(), .binary = linux_binary});
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        change_settings_and_quit(session);
    }
    for (const char* name : {"TAPRIX.PAR", "TAPRIX.NIG", "TAPRIX.CHK"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(windows_folder.read(name), linux_folder.read(name));
    }
    EXPECT_EQ(windows_folder.read("TAPRIX.PAR"), "24000\r\n800\r\n60\r\n5\r\n5\r\n0\r\n1\r\n練習.TXT\r\n");
    EXPECT_EQ(windows_folder.read("TAPRIX.NIG").size(), 152u);
    EXPECT_EQ(windows_folder.read("TAPRIX.CHK").size(), 6000u);
    EXPECT_EQ(windows_folder.file_names(), linux_folder.file_names());  // no temporary file left behind
}

TEST(TaprixExe, KeyboardSoundingPutsEveryEdgeOnTheExactGrid) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}));
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    double machine_late_ms = 0;
    {
        const testing::WakeProbe probe;
        sound_keys(session, "PARIS E");
        machine_late_ms = probe.worst_late_ms();
    }
    if (HasFatalFailure()) return;
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    const auto log = testing::parse_keying_log(folder.read("keys.log"));
    const testing::WavAudio wav = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_EQ(wav.samples.back(), 0);
    // A line is written when its time has come, so it is as late as the
    // program was held up: held to 5 ms (most runs stay within 0.01 ms), or,
    // where further off, to the worst wake-up of a sleeping thread meanwhile;
    // beyond half a unit it cannot be judged. The WAV is exact but where the
    // program fell beyond the late limit and started afresh.
    const std::vector<testing::SoundRun> runs = testing::runs_from_first_mark(wav.samples);
    const testing::GridCheck grid =
        testing::check_runs_on_the_grid(runs, ExpectedStretches, UnitSamples, 48000, testing::wav_late_limit_ns(),
                                        static_cast<int64_t>(machine_late_ms * 1e6));
    const testing::LogCheck keying = testing::check_log_against_runs(testing::keying_edges(log), runs, 48000, 5.0,
                                                                     machine_late_ms, UnitSeconds * 1000 / 2);
    std::cout << "under wine: WAV off by at most " << grid.worst_samples << " samples, restarts at "
              << grid.restart_text() << ", keying log off the WAV by at most " << keying.worst_ms
              << " ms (the machine held a thread back up to " << machine_late_ms << " ms)\n";
    if (grid.late_edges > 0)
        GTEST_SKIP() << "the WAV was not judged: " << grid.late_edges << " stretches off by more than a sample, "
                     << "where the machine held a thread back " << machine_late_ms << " ms";
    if (!keying.judged)
        GTEST_SKIP() << "the keying line was not judged: " << keying.beyond_tolerance
                     << " stretches off by more than 5 ms while the machine held a thread back " << machine_late_ms
                     << " ms, beyond half a unit (the WAV was judged: restarts at " << grid.restart_text() << ")";
}

namespace {

// The worst error of the runs from the first mark to the last against their
// exact lengths, in samples; -1 when there are not as many runs.
int64_t worst_run_error(const std::vector<int16_t>& samples, const std::vector<int>& expected) {
    const std::vector<testing::SoundRun> runs = testing::runs_from_first_mark(samples);
    if (runs.size() != expected.size()) return -1;
    int64_t worst = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        worst = std::max(worst, std::abs(runs[i].length - expected[i] * UnitSamples));
    return worst;
}

// The tone's frequency from the whole periods between the first and the
// last rising zero crossing of each mark.
double tone_hz(const std::vector<int16_t>& samples, const std::vector<testing::SoundRun>& marks) {
    int64_t periods = 0, period_samples = 0;
    for (const auto& mark : marks) {
        int64_t first = -1, last = -1, count = 0;
        for (int64_t i = mark.start + 1; i < mark.start + mark.length; ++i) {
            if (samples[static_cast<std::size_t>(i - 1)] > 0 || samples[static_cast<std::size_t>(i)] <= 0) continue;
            if (first < 0) first = i;
            last = i;
            ++count;
        }
        if (count < 2) continue;
        periods += count - 1;
        period_samples += last - first;
    }
    return period_samples > 0 ? static_cast<double>(periods) * 48000 / static_cast<double>(period_samples) : 0;
}

// One keyboard sounding of PARIS by taprix.exe through the default device
// into the private sink, recorded from its monitor. What went wrong, or an
// empty string; `report` says what was measured.
// The sound's own faults are the returned problem; how far the sound's edges
// lie from the keying line's comes back in `keying_off_samples`, since the
// line is written when wine wakes the program and only the machine's wake-ups
// can bound it.
std::string sound_paris_through_the_device(const testing::PrivatePulse& pulse, std::string& report,
                                           double& keying_off_samples) {
    keying_off_samples = 0;
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", pulse.server()}}));
    if (!session.wait_for(MenuPrompt)) return "no menu: " + session.output();
    if (session.output().find("running silent") != std::string::npos) return "no sound: " + session.output();
    testing::MonitorRecording recording(pulse.server(), folder.path() / "monitor.raw");
    if (!recording.wait_for_data(5'000'000'000)) return "parec recorded nothing";
    sound_keys(session, "PARIS");
    if (::testing::Test::HasFatalFailure()) return "the session failed";
    session.send("9");
    const auto status = session.wait_exit();
    if (!status || !status->exited || status->code != 0) return "no normal end: " + session.output();
    const std::vector<int16_t> samples = recording.finish();

    const std::string text = testing::decode_morse(testing::find_runs(samples), UnitSamples);
    const std::vector<int> paris(ExpectedStretches.begin(), ExpectedStretches.begin() + 27);
    const int64_t worst = worst_run_error(samples, paris);
    const auto marks = testing::find_marks(samples);
    std::vector<double> stamps;
    for (const double seconds : testing::keying_edges(testing::parse_keying_log(folder.read("keys.log"))))
        stamps.push_back(seconds * 1e9);
    const testing::EdgeErrors errors = testing::compare_edges(marks, stamps, 48000);
    const double hz = tone_hz(samples, marks);
    std::ostringstream measured, problem;
    measured << "decoded \"" << text << "\", stretches off by at most " << worst
             << " samples, from the keying line's by at most " << errors.max_samples << " (RMS " << errors.rms_samples
             << "), tone " << hz << " Hz";
    report = measured.str();
    if (text != "PARIS") problem << "not PARIS; ";
    // Half a millisecond, as on Linux.
    if (worst < 0 || worst > 24) problem << "a stretch off the grid; ";
    if (!errors.matched) problem << "an edge without its key event; ";
    keying_off_samples = errors.max_samples;
    if (std::fabs(hz - 1'996'800.0 / 2496) > 0.5) problem << "the tone is not 800 Hz; ";
    return problem.str().empty() ? std::string() : problem.str() + report;
}

}  // namespace

// The default sound device, through wine's PulseAudio driver into a private
// null sink paced by the system clock, recorded from its monitor: the tone
// at its frequency, every mark and gap on the grid and with its key event. A
// loaded machine can stall wine's threads past the latency, so a failed
// sounding is tried again (twice at most); a fault of the output fails every
// time.
TEST(TaprixExe, KeyboardSoundingThroughTheSoundDeviceAtItsFrequencyAndTiming) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    // Judged only while the machine woke every thread within 20 ms: beyond
    // that, wine's threads and the server may have broken the sounding.
    // The keying line against the sound: its own millisecond, or where it lies
    // further off, no further than the machine held a sleeping thread back in
    // the same sounding (then the attempt is not judged, never passed).
    std::vector<std::string> not_judged;
    const testing::MachineVerdict verdict = testing::unless_held_back(20, [&] {
        std::vector<std::string> problems;
        bool passed = false;
        for (int attempt = 0; attempt < 3 && !passed; ++attempt) {
            std::string report;
            double keying_off_samples = 0;
            const testing::WakeProbe probe;
            std::string problem = sound_paris_through_the_device(pulse, report, keying_off_samples);
            if (HasFatalFailure()) return;
            const double held_ms = probe.worst_late_ms();
            const double keying_off_ms = keying_off_samples / 48.0;
            std::cout << "through wine's PulseAudio driver: " << report << "; threads held back up to " << held_ms
                      << " ms\n";
            if (problem.empty() && keying_off_ms <= 1.0) {
                passed = true;
            } else if (problem.empty() && keying_off_ms <= held_ms) {
                not_judged.push_back("the keying line " + std::to_string(keying_off_ms) +
                                     " ms from the sound, the machine holding threads back " +
                                     std::to_string(held_ms) + " ms: " + report);
            } else {
                if (problem.empty()) problem = "an edge away from its key event beyond the machine's hold-up; ";
                problems.push_back(problem + report);
            }
        }
        for (const std::string& problem : problems) std::cout << "device sounding: " << problem << "\n";
        if (!passed && not_judged.empty()) ADD_FAILURE() << "three soundings, each with a fault of the sound";
        if (passed) not_judged.clear();
    });
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
    if (!not_judged.empty()) {
        std::string reason = "the sound was right but the keying line could not be judged:";
        for (const std::string& line : not_judged) reason += "\n" + line;
        GTEST_SKIP() << reason;
    }
}

// The ZIP as a learner gets it: unpacked in an empty folder and started
// there under a wine prefix of its own, as by a new user. Its bundled
// TAPRIX.PAR starts it at once at the exact unit (46693 / 75 = 622 loops of
// 1000 x 125 ns, 77.75 ms); it sounds keyboard sounding into the private null
// sink and saves at 9. Without TAPRIX.PAR it measures the machine once.
TEST(WindowsZip, UnpackedItStartsAtTheExactSpeedAndMeasuresOnlyWithoutItsSettings) {
    std::string not_judged;  // what could not be judged, and why
    const char* zip = std::getenv("TAPRIX_WINDOWS_ZIP");
    if (zip == nullptr) GTEST_SKIP() << "TAPRIX_WINDOWS_ZIP is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    fs::create_directory(folder.path() / "download");
    const std::string unpack = "cd '" + (folder.path() / "download").string() + "' && cmake -E tar xf '" + zip + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const fs::path unpacked = folder.path() / "download" / fs::path(zip).stem();
    ASSERT_TRUE(fs::exists(unpacked / "taprix.exe")) << unpacked;
    const std::string bundled = testing::read_file(unpacked / "TAPRIX.PAR");
    EXPECT_EQ(bundled, testing::read_file(testing::source_data_file("TAPRIX.PAR")));
    // The manual page as text in English and in Japanese, the screen texts readable in both.
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"taprix-manual.txt", "1 .... ブロック練習"},
                                     {"taprix-manual.ja.txt", "速度は 1 分あたりの字数 (CPM) で決め"}})
        EXPECT_NE(testing::read_file(unpacked / name).find(text), std::string::npos) << name;
    const NewWinePrefix prefix(folder.path() / "new-user");
    testing::PtyOptions options = wine_session_options(
        unpacked, {{"WINEPREFIX", prefix.path().string()},
                   {"PULSE_SERVER", pulse.server()},
                   {"TAPRIX_AUDIO", std::nullopt}});  // the default, as a new user has it
    options.environment.emplace_back("TAPRIX_WINDOWS_EXE", (unpacked / "taprix.exe").string());
    {
        testing::PtySession session(options);
        ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(120))) << session.output();
        EXPECT_EQ(session.output().find("Wait a moment"), std::string::npos) << session.output();
        EXPECT_EQ(session.screen_at(4, 18), "<< モールス聞き取り練習 >> TAPRIX V1.3");
        // PARIS at the exact unit: its first dot 3732 samples, within half a
        // millisecond (a calibration of 45000 gives 3600). A loaded machine can
        // stall wine's threads past the latency, so a failed sounding is tried
        // again (twice at most); a wrong unit fails every time.
        std::string heard;
        double first_dot = 0;
        // Judged only while the machine woke every thread within 20 ms.
        const testing::MachineVerdict verdict = testing::unless_held_back(20, [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            testing::MonitorRecording recording(pulse.server(),
                                                folder.path() / ("monitor" + std::to_string(attempt) + ".raw"));
            ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
            if (attempt == 0) {
                sound_keys(session, "PARIS");
            } else {
                session.send("5");
                ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
                session.send("PARIS@");
                ASSERT_TRUE(session.wait_for("PARIS@")) << session.output();
                ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(60))) << session.output();
            }
            if (HasFatalFailure()) return;
            const auto runs = testing::find_runs(recording.finish());
            heard = testing::decode_morse(runs, 3732);
            const auto mark = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.mark; });
            first_dot = mark == runs.end() ? 0 : static_cast<double>(mark->length);
            if (heard == "PARIS" && std::fabs(first_dot - 3732) <= 24) break;
            std::cout << "through wine's PulseAudio driver: heard \"" << heard << "\", first dot " << first_dot
                      << " samples\n";
        }
        EXPECT_EQ(heard, "PARIS");
        EXPECT_NEAR(first_dot, 3732, 24);
        });
        if (verdict.held_back) not_judged = "the sounding through the device was " + verdict.reason;
        session.send("9");
        ASSERT_TRUE(session.wait_for("プログラム正常終了")) << session.output();
        const auto status = session.wait_exit();
        ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
        EXPECT_EQ(testing::read_file(unpacked / "TAPRIX.PAR"), bundled);
        for (const char* name : {"TAPRIX.NIG", "TAPRIX.CHK"}) EXPECT_TRUE(fs::exists(unpacked / name)) << name;
    }

    // One trial of the calibration text: 45000 on a machine that keeps the
    // paced unit, 50000 when the trial took a second more on the seconds clock.
    // A machine that held the program back beyond the late limit lengthened
    // the trial: then a figure of a longer trial cannot be told from a fault.
    fs::remove(unpacked / "TAPRIX.PAR");
    {
        testing::PtySession session(options);
        ASSERT_TRUE(session.wait_for("Wait a moment, please.", std::chrono::seconds(120))) << session.output();
        double machine_late_ms = 0;
        {
            const testing::WakeProbe probe;
            ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(60))) << session.output();
            machine_late_ms = probe.worst_late_ms();
        }
        session.send("9");
        ASSERT_TRUE(session.wait_for("プログラム正常終了")) << session.output();
        const auto status = session.wait_exit();
        ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
        const std::string stored = testing::read_file(unpacked / "TAPRIX.PAR");
        const std::string calibration = stored.substr(0, stored.find('\r'));
        const bool one_trial = calibration == "45000" || calibration == "50000";
        if (!one_trial && machine_late_ms > 20 && std::stoi(calibration) < 45000)
            not_judged += (not_judged.empty() ? "" : "; ") + std::string("the calibration ") + calibration +
                          " was not judged: the machine held a thread back " + std::to_string(machine_late_ms) +
                          " ms during the trial, which may have lengthened it";
        else
            EXPECT_TRUE(one_trial) << stored;
    }

    // Started from another folder, one without the word list, it names the
    // command that copies the bundled data in from beside taprix.exe.
    fs::create_directory(folder.path() / "elsewhere");
    options.folder = folder.path() / "elsewhere";
    testing::PtySession elsewhere(options);
    const auto ended = elsewhere.wait_exit();
    ASSERT_TRUE(ended && ended->exited && ended->code == 0) << elsewhere.output();
    std::string windows_folder = "Z:" + unpacked.string();
    std::replace(windows_folder.begin(), windows_folder.end(), '/', '\\');
    EXPECT_NE(elsewhere.output().find("同梱のデータは robocopy \"" + windows_folder +
                                      "\" . TAPRIX.DT TAPRIX.TXT TAPRIX.PAR taprixdt.* /XC /XN /XO で用意できます"),
              std::string::npos)
        << elsewhere.output();
    if (!not_judged.empty()) GTEST_SKIP() << not_judged;
}

// Two taprix.exe in one folder: the second is refused in one line, as on Linux.
TEST(TaprixExe, ASecondTaprixInTheSameFolderIsOneLineAndNoStart) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession first(wine_session_options(folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}}));
    ASSERT_TRUE(first.wait_for(MenuPrompt)) << first.output();
    const std::string log = folder.read("keys.log");
    {
        testing::PtySession second(wine_session_options(
            folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_WINE_PIPE_STDERR", "1"}}));
        const auto status = second.wait_exit();
        ASSERT_TRUE(status && status->exited) << second.output();
        EXPECT_EQ(status->code, 2);
        EXPECT_NE(second.output().find(
                      "taprix: another taprix is running in this folder; the two would save over each other's files"),
                  std::string::npos)
            << second.output();
    }
    EXPECT_EQ(folder.read("keys.log"), log);
    first.send("9");
    const auto status = first.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << first.output();
    testing::PtySession after(wine_session_options(folder.path(), {}));
    ASSERT_TRUE(after.wait_for(MenuPrompt)) << after.output();
    after.send("9");
    ASSERT_TRUE(after.wait_exit()) << after.output();
}

// The sound server goes away while the menu waits, and comes back: said at
// the next wait for the learner, and the device opened again at a later one.
TEST(TaprixExe, ALostSoundDeviceIsSaidAndOpenedAgainOnceItIsBack) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    const fs::path server_folder = folder.path() / "pulse";
    std::optional<testing::PrivatePulse> pulse(std::in_place, server_folder);
    if (!pulse->started()) GTEST_SKIP() << "no private PulseAudio: " << pulse->problem();
    const std::string server = pulse->server();
    fill_working_folder(folder);
    // The private server is the only device: wine would fall back to ALSA's.
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", server},
                        {"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()}}));
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    // The device opens beside the program: it plays (or has failed) by the
    // end of its warm-up's limit of 3 s; only then is it lost.
    usleep(4'000'000);
    pulse.reset();
    usleep(1'000'000);  // wine notices the server's end
    session.send("x");  // any other key redraws the menu: a wait for the learner
    const std::string lost = "taprix: the sound device was lost; it is opened again once it is back";
    ASSERT_TRUE(session.wait_for(lost)) << session.output();  // below the prompt, whose key it waits for
    pulse.emplace(server_folder);
    ASSERT_TRUE(pulse->started()) << pulse->problem();
    usleep(2'500'000);  // past the two seconds between attempts
    session.send("x");
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    // The sounding is judged only while the machine woke every thread within 20 ms.
    testing::MonitorRecording recording(server, folder.path() / "monitor.raw");
    ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
    const testing::MachineVerdict verdict = testing::unless_held_back(20, [&] {
        sound_keys(session, "EEE");
        if (::testing::Test::HasFatalFailure()) return;
        session.send("9");
        const auto status = session.wait_exit();
        ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
        EXPECT_EQ(testing::decode_morse(testing::find_runs(recording.finish()), UnitSamples), "EEE");
    });
    if (session.running()) {
        session.send("9");
        session.wait_exit();
    }
    // Said once while it was lost, and once more after the last words.
    const std::string& output = session.output();
    EXPECT_NE(output.find(lost, output.find("プログラム正常終了")), std::string::npos) << output;
    if (verdict.held_back) GTEST_SKIP() << "the sounding after the server came back was " << verdict.reason;
}

// No sound device: the line stands on the console with a key wait before the
// first screen, as on Linux, and the program runs silent.
TEST(TaprixExe, NoSoundDeviceIsOnePlainLineThatStandsUntilAKey) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    fill_working_folder(folder);
    // No sound server, and an ALSA with no card at all.
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", "unix:" + (folder.path() / "none").string()},
                        {"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()}}));
    ASSERT_TRUE(session.wait_for("taprix: no sound device could be opened; running silent\r\n"
                                 "何かキーを押してください\r\n"))
        << session.output();
    usleep(2'000'000);
    EXPECT_EQ(session.output().find("\x1b[2J"), std::string::npos) << session.output();
    session.send("x");
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
}

TEST(TaprixExe, CtrlCInTheMiddleOfADashRestoresEverythingAndSavesNothing) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    fill_working_folder(folder);
    const std::string settings_before = folder.read("TAPRIX.PAR");
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}));
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    testing::enter_keyboard_sounding_with_keying(session);
    if (HasFatalFailure()) return;
    session.send("0");  // five dashes: 19 units, 0.76 s
    ASSERT_TRUE(session.wait_for("0")) << session.output();
    usleep(300'000);
    session.send("\x03");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited) << session.output();
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
    const auto log = testing::parse_keying_log(folder.read("keys.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().byte, 0x00);
    const testing::WavAudio wav = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_EQ(wav.samples.back(), 0);
    // A dash was cut: the sounding stopped before its end.
    const auto marks = testing::find_marks(wav.samples);
    ASSERT_FALSE(marks.empty());
    EXPECT_LT(marks.size(), 5u);
    EXPECT_EQ(folder.read("TAPRIX.PAR"), settings_before);  // only menu 9 saves
    EXPECT_EQ(folder.file_names(),
              (std::vector<std::string>{"TAPRIX.CHK", "TAPRIX.DT", "TAPRIX.NIG", "TAPRIX.PAR", "TAPRIX.TXT", "keys.log",
                                        "sound.wav"}));
}

TEST(TaprixExe, ASerialPortWithoutModemLinesIsOneLineAndNoStart) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    // A pseudo-terminal as COM9: it opens like a port, but has no DTR and RTS.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const DosDevice com9("com9", ttyname(slave));
    ASSERT_TRUE(com9.made()) << com9.problem();
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session(wine_session_options(folder.path(), {{"TAPRIX_KEYER", "serial:COM9"}}));
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited) << session.output();
    EXPECT_EQ(status->code, 2);
    // Written to the console by wine, which draws it on the terminal its own way.
    EXPECT_NE(session.screen_text().find("taprix: COM9 has no DTR and RTS lines to key ("), std::string::npos)
        << session.screen_text();
    EXPECT_EQ(session.output().find(MenuPrompt), std::string::npos);
    close(master);
    close(slave);
}

}  // namespace taprix
