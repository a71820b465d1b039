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

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"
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

struct LogLine {
    double seconds;
    int byte;
};

std::vector<LogLine> read_keying_log(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        if (blank != std::string::npos)
            lines.push_back({std::stod(line.substr(0, blank)), std::stoi(line.substr(blank + 1), nullptr, 16)});
    }
    return lines;
}

// Marks and silences of "PARIS E" in units, mark first: P .--.  A .-  R .-.
// I ..  S ...  E .; 3 between characters, 9 for the blank.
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
    session.send("8");
    ASSERT_TRUE(session.wait_for("(Now:OFF)")) << session.output();
    session.send("3");
    ASSERT_TRUE(session.wait_for("(Now:ON)")) << session.output();
    session.send("\r");
    ASSERT_TRUE(session.wait_for("PrtOn)")) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("PARIS E@");
    ASSERT_TRUE(session.wait_for("PARIS E@")) << session.output();
    ASSERT_TRUE(session.wait_for(MenuPrompt, std::chrono::seconds(60))) << session.output();
    session.send("9");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited && status->code == 0) << session.output();

    std::vector<double> edges;
    for (const LogLine& line : read_keying_log(folder.read("keys.log")))
        if (line.byte == 0xFF || (line.byte == 0x00 && !edges.empty())) edges.push_back(line.seconds);
    if (edges.size() % 2 == 1) edges.pop_back();  // the lines go to 0 once more at the end
    ASSERT_EQ(edges.size(), ExpectedStretches.size() + 1);
    double worst_ms = 0;
    for (std::size_t i = 0; i < ExpectedStretches.size(); ++i) {
        const double error_ms = (edges[i + 1] - edges[i] - ExpectedStretches[i] * UnitSeconds) * 1000;
        worst_ms = std::max(worst_ms, std::fabs(error_ms));
        EXPECT_LE(std::fabs(error_ms), 1.0) << "keying log, stretch " << i << " is off by " << error_ms << " ms";
    }

    const testing::WavAudio wav = testing::read_wav((folder.path() / "sound.wav").string());
    ASSERT_TRUE(wav.valid) << wav.problem;
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_EQ(wav.samples.back(), 0);
    std::vector<testing::SoundRun> runs;
    for (const testing::SoundRun& run : testing::find_runs(wav.samples))
        if (run.mark || !runs.empty()) runs.push_back(run);
    if (!runs.empty() && !runs.back().mark) runs.pop_back();
    ASSERT_EQ(runs.size(), ExpectedStretches.size());
    int64_t worst_samples = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int64_t error = runs[i].length - ExpectedStretches[i] * UnitSamples;
        worst_samples = std::max(worst_samples, std::abs(error));
        EXPECT_LE(std::abs(error), 1) << "WAV, stretch " << i << " is off by " << error << " samples";
    }
    std::cout << "under wine: WAV off by at most " << worst_samples << " samples, keying log by at most "
              << worst_ms << " ms\n";
}

TEST(TaprixExe, CtrlCInTheMiddleOfADashRestoresEverythingAndSavesNothing) {
    if (!windows_exe()) GTEST_SKIP() << "TAPRIX_WINDOWS_EXE is not set (scripts/test-windows sets it)";
    testing::TempFolder folder;
    fill_working_folder(folder);
    const std::string settings_before = folder.read("TAPRIX.PAR");
    testing::PtySession session(wine_session_options(
        folder.path(), {{"TAPRIX_KEYER", "log:keys.log"}, {"TAPRIX_AUDIO", "wav:sound.wav"}}));
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("8");
    ASSERT_TRUE(session.wait_for("(Now:OFF)")) << session.output();
    session.send("3\r");
    ASSERT_TRUE(session.wait_for("PrtOn)")) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("0");  // five dashes: 19 units, 0.76 s
    ASSERT_TRUE(session.wait_for("0")) << session.output();
    usleep(300'000);
    session.send("\x03");
    const auto status = session.wait_exit();
    ASSERT_TRUE(status && status->exited) << session.output();
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
    const auto log = read_keying_log(folder.read("keys.log"));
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
