// The real binary's lines about the sound device: said so that they can be
// read, again when the program ends, and the sound library's own diagnostics
// never on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "linux/support/private_pulse.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

using namespace std::chrono_literals;

constexpr const char* MenuPrompt = "番号を選んでください";
constexpr const char* SettingsFile = "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";

void fill_folder(const testing::TempFolder& folder) {
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", SettingsFile);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

}  // namespace

// No sound device at all: the line stands for a moment before the first
// screen clear, and is said again after the program's last words.
TEST(EndToEnd, TheNoDeviceLineCanBeReadAndIsRepeatedAtTheEnd) {
    testing::TempFolder folder;
    fill_folder(folder);
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    testing::PtySession session({.folder = folder.path(),
                                 .environment = {{"TAPRIX_AUDIO", "auto"},
                                                 {"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()},
                                                 {"PULSE_SERVER", std::nullopt}}});
    ASSERT_TRUE(session.wait_for("running silent\r\n")) << session.output();
    const auto said = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.wait_for("\x1b[2J")) << session.output();
    EXPECT_GE(std::chrono::steady_clock::now() - said, 1400ms);
    const std::string line = session.output().substr(0, session.output().find("\r\n"));
    EXPECT_TRUE(line.starts_with("taprix: ")) << line;
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_exit()) << session.output();
    EXPECT_TRUE(session.output().ends_with("プログラム正常終了\r\n" + line + "\r\n")) << session.output();
}

// The sound server goes away in the middle of keyboard sounding: the sound
// library's own complaints stay off the screen, and the loss is said once at
// the next wait for the learner and again at the end.
TEST(EndToEnd, ALostSoundServerIsSaidOnceAndTheLibraryKeepsQuiet) {
    testing::TempFolder folder;
    fill_folder(folder);
    auto pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    if (!pulse->started()) GTEST_SKIP() << "no private PulseAudio: " << pulse->problem();
    testing::PtySession session(
        {.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", pulse->server()}}});
    ASSERT_TRUE(session.wait_for(MenuPrompt, 30s)) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    session.send("e");
    std::this_thread::sleep_for(500ms);
    pulse->stop();
    session.send("ee");
    std::this_thread::sleep_for(1s);
    session.send("@");
    ASSERT_TRUE(session.wait_for("taprix: the sound device was lost")) << session.output();
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_exit(30s)) << session.output();
    const std::string& output = session.output();
    EXPECT_EQ(output.find("Expression"), std::string::npos) << output;
    EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
    EXPECT_EQ(count_of(output, "taprix: the sound device was lost"), 2u) << output;
}

}  // namespace taprix
