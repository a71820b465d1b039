// The real binary in a pseudo-terminal: start, main menu and every way it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "linux/support/pty_session.h"
#include "linux/support/wake_probe.h"
#include "support/exact_grid.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"
#include "support/test_files.h"

namespace taprix {

namespace {

constexpr const char* MenuPrompt = "番号を選んでください";
// A stored calibration, so that no measurement runs before the menu.
constexpr const char* SettingsFile = "1000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";

void fill_working_folder(const testing::TempFolder& folder) {
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", SettingsFile);
}

bool in_key_mode(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0 && (modes.c_iflag & ICRNL) == 0 && (modes.c_lflag & ISIG) != 0;
}

}  // namespace

TEST(EndToEnd, MissingWordDataStopsAfterClearingTheScreen) {
    testing::TempFolder folder;
    folder.write("TAPRIX.PAR", SettingsFile);
    testing::PtySession session({.folder = folder.path()});
    const auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.output();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_NE(session.output().find("\x1b[2J\x1b[H単語データの [taprix.dt] がありません。\r\n"), std::string::npos)
        << session.output();
    EXPECT_EQ(session.screen_row(1), "単語データの [taprix.dt] がありません。");
    // The binary of a clone's build/ names its clone's script.
    const auto script = std::filesystem::path(std::getenv("TAPRIX_BINARY")).parent_path().parent_path() / "scripts" /
                        "taprix-init-folder";
    if (std::filesystem::exists(script)) {
        EXPECT_NE(session.output().find("。\r\n同梱のデータは " + script.lexically_normal().string() + " で用意できます\r\n"),
                  std::string::npos)
            << session.output();
    }
    EXPECT_EQ(folder.file_names(), std::vector<std::string>{"TAPRIX.PAR"});
    EXPECT_EQ(folder.read("TAPRIX.PAR"), SettingsFile);
    EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
}

TEST(EndToEnd, MenuThenQuitWithNine) {
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session({.folder = folder.path()});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    EXPECT_EQ(session.screen_at(4, 18), "<< モールス聞き取り練習 >> TAPRIX V1.3");
    EXPECT_EQ(session.screen_at(14, 23), "8 .... 各種パラメータ変更(75CPM 800Hz PrtOff)");
    EXPECT_EQ(session.screen_at(17, 23), MenuPrompt);
    EXPECT_TRUE(in_key_mode(session.modes_now()));

    session.send("x");  // any other key redraws the menu
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.output();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(session.output().ends_with("\r\nプログラム正常終了\r\n")) << session.output();
    EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
}

// Ctrl-C typed on the terminal, and the signals a session or a system sends.
TEST(EndToEnd, EndingSignalsAtTheMenuRestoreTheTerminal) {
    const struct {
        const char* name;
        int signal;  // 0: Ctrl-C typed
    } cases[] = {{"Ctrl-C", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        fill_working_folder(folder);
        testing::PtySession session({.folder = folder.path()});
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        if (c.signal == 0)
            session.send("\x03");
        else
            session.signal(c.signal);
        const auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.output();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
        // The shell's prompt comes on a fresh line, below the menu's prompt.
        EXPECT_TRUE(session.output().ends_with(std::string(MenuPrompt) + "\r\n")) << session.output();
        EXPECT_EQ(session.cursor_row(), 18);
        EXPECT_EQ(session.cursor_column(), 1);
        EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.DT", "TAPRIX.PAR"}));
        EXPECT_EQ(folder.read("TAPRIX.PAR"), SettingsFile);  // only menu 9 saves
    }
}

// A crash still puts the terminal back, and is not reported as a normal end.
TEST(EndToEnd, CrashSignalsRestoreTheTerminalAndStillCrash) {
    for (const int number : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(number);
        testing::TempFolder folder;
        fill_working_folder(folder);
        testing::PtySession session({.folder = folder.path()});
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        session.signal(number);
        const auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.output();
        EXPECT_FALSE(status->exited && status->code == 0);
        EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
    }
}

TEST(EndToEnd, EndOfInputEndsTheProgram) {
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session({.folder = folder.path(), .keyboard_from_pipe = true});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.close_keyboard();
    const auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.output();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(session.output().ends_with(std::string(MenuPrompt) + "\r\n")) << session.output();
    EXPECT_EQ(folder.read("TAPRIX.PAR"), SettingsFile);
}

// A setting that cannot be used: one line, nothing on the screen, no start.
TEST(EndToEnd, UnusableSettingIsOneLineAndNoStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"TAPRIX_AUDIO", "loud"},        {"TAPRIX_KEYER", "morse:x"},       {"TAPRIX_WAVE", "triangle"},
        {"TAPRIX_CLOCK_FAMILY", "9"},    {"TAPRIX_KEYER", "log:no/such/folder/keys.log"},
        {"TAPRIX_RECORD", "no/such/folder/record.csv"}, {"TAPRIX_RECORD", "."},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        testing::TempFolder folder;
        fill_working_folder(folder);
        testing::PtySession session({.folder = folder.path(), .environment = {{name, value}}});
        const auto status = session.wait_exit();
        ASSERT_TRUE(status) << session.output();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 2);
        const std::string& output = session.output();
        EXPECT_TRUE(output.starts_with(std::string("taprix: ") + name + "=")) << output;
        EXPECT_EQ(output.find("\r\n"), output.size() - 2) << output;  // exactly one line
        EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
    }
}

TEST(EndToEnd, KeyingLogRecordsTheLinesAndEndsAtZero) {
    testing::TempFolder folder;
    fill_working_folder(folder);
    testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_KEYER", "log:keys.log"}}});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.signal(SIGTERM);
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    std::istringstream log(folder.read("keys.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);  // the lines cleared at start, then by the signal
    const std::regex form(R"(\d+\.\d{6} [0-9A-F]{2})");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_TRUE(lines.front().ends_with(" 00"));
    EXPECT_TRUE(lines.back().ends_with(" 00"));
}

// Two taprix in one folder would each save their files over the other's:
// the second is refused in one line before it opens anything (the first's
// keying log stays as it is), through any path to the folder, while the
// first runs or stands stopped; a kill of the first leaves no lock behind.
TEST(EndToEnd, ASecondTaprixInTheSameFolderIsOneLineAndNoStart) {
    testing::TempFolder folder;
    fill_working_folder(folder);
    const auto link = folder.path() / "same-folder";
    std::filesystem::create_directory_symlink(folder.path(), link);
    testing::PtySession first({.folder = folder.path(), .environment = {{"TAPRIX_KEYER", "log:keys.log"}}});
    ASSERT_TRUE(first.wait_for(MenuPrompt)) << first.output();
    const std::string log = folder.read("keys.log");
    const auto refused = [&](const std::filesystem::path& path) {
        testing::PtySession second(
            {.folder = path, .environment = {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}});
        const auto status = second.wait_exit();
        ASSERT_TRUE(status && status->exited) << second.output();
        EXPECT_EQ(status->code, 2);
        EXPECT_EQ(second.output(),
                  "taprix: another taprix is running in this folder; the two would save over each other's files\r\n");
    };
    refused(folder.path());
    refused(link);
    first.signal(SIGSTOP);
    refused(folder.path());
    EXPECT_EQ(folder.read("keys.log"), log);
    EXPECT_FALSE(folder.exists("sound.wav"));
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit());
    testing::PtySession after({.folder = folder.path()});
    ASSERT_TRUE(after.wait_for(MenuPrompt)) << after.output();
    after.send("9");
    const auto status = after.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << after.output();
}

// A new learner's folder, filled by the folder helper as scripts/run does it,
// holds the bundled TAPRIX.PAR: no measurement, and the unit of its
// calibration 46693 at 75 CPM, 622 x 125 us = 77.75 ms (3732 samples).
TEST(EndToEnd, AFolderFilledByTheHelperStartsAtOnceAtTheExactSpeed) {
    testing::TempFolder folder;
    const auto helper = testing::bundled_data_folder().parent_path() / "scripts" / "taprix-init-folder";
    const std::string fill = "'" + helper.string() + "' '" + (folder.path() / "practice").string() + "' >/dev/null";
    ASSERT_EQ(std::system(fill.c_str()), 0);
    const std::string bundled = folder.read("practice/TAPRIX.PAR");
    testing::PtySession session(
        {.folder = folder.path() / "practice", .environment = {{"TAPRIX_AUDIO", "wav:" + (folder.path() / "t.wav").string()}}});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    EXPECT_EQ(session.output().find("Wait a moment"), std::string::npos) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("T@");
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();
    EXPECT_EQ(folder.read("practice/TAPRIX.PAR"), bundled);
    const testing::WavAudio wav = testing::read_wav((folder.path() / "t.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    const auto marks = testing::find_marks(wav.samples);
    ASSERT_EQ(marks.size(), 1u);
    // A dash of 3 units of 3732 samples, but where the machine held the
    // program back beyond the late limit and the schedule started afresh.
    testing::check_runs_on_the_grid({marks[0]}, {3}, 3732, 48000, testing::wav_late_limit_ns(), 0);
}

// Without TAPRIX.PAR the machine is measured: on the paced loop the first
// trial (150 loops a unit, 18.75 ms) already lasts 514 units = 9.6375 s, so the
// calibration ends after it with 150 x 3000 / 9 or / 10 seconds. A machine
// that held the program back beyond the WAV's late limit lengthened the
// trial by as much (the schedule started afresh there), and the figure
// follows the trial's real length.
TEST(EndToEnd, FirstStartCalibratesInOneTrialOfTheExactLength) {
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "wav:calibration.wav"}}});
    ASSERT_TRUE(session.wait_for("Wait a moment, please.")) << session.output();
    double machine_late_ms = 0;
    {
        const testing::WakeProbe probe(session.pid());
        ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(40))) << session.output();
        machine_late_ms = probe.worst_late_ms();
    }
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    // One sounding of the ten PARIS, 9 units between them: 140 marks, from
    // the first key-down to the last key-up 511 units of 900 samples.
    const std::vector<int> paris = {1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1};
    std::vector<int> expected;
    for (int word = 0; word < 10; ++word) {
        if (word > 0) expected.push_back(9);
        expected.insert(expected.end(), paris.begin(), paris.end());
    }
    const testing::WavAudio wav = testing::read_wav((folder.path() / "calibration.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    const testing::GridCheck grid =
        testing::check_runs_on_the_grid(testing::runs_from_first_mark(wav.samples), expected, 900, 48000,
                                        testing::wav_late_limit_ns(), static_cast<int64_t>(machine_late_ms * 1e6));
    double restarts_s = 0;
    for (const auto& restart : grid.restarts) restarts_s += restart.late_ms / 1000;

    const std::string stored = folder.read("TAPRIX.PAR");
    const std::string calibration = stored.substr(0, stored.find("\r\n"));
    const auto whole_seconds = static_cast<int>(9.6375 + restarts_s);
    EXPECT_TRUE(calibration == std::to_string(150 * 3000 / whole_seconds) ||
                calibration == std::to_string(150 * 3000 / (whole_seconds + 1)))
        << stored << "(the trial started afresh at " << grid.restart_text() << ")";
    if (grid.late_edges > 0)
        GTEST_SKIP() << "the WAV was not judged: " << grid.late_edges << " stretches off by more than a sample, "
                     << "where the machine held a thread back " << machine_late_ms << " ms";
}

}  // namespace taprix
