// The real binary's lines about the sound device: said so that they can be
// read, again when the program ends, and the sound library's own diagnostics
// never on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// No sound device at all: the line stands with a key wait before the first
// screen clear, and is said again after the program's last words. Asked for
// silence, the program says nothing of it.
TEST(EndToEnd, TheNoDeviceLineStandsUntilAKeyAndIsRepeatedAtTheEnd) {
    testing::TempFolder folder;
    fill_folder(folder);
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    const auto environment = [&](std::optional<std::string> audio) {
        return std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"TAPRIX_AUDIO", audio},
            {"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()},
            {"PULSE_SERVER", "unix:" + (folder.path() / "no-server").string()}};
    };
    for (const std::optional<std::string>& audio : {std::optional<std::string>("auto"), std::optional<std::string>()}) {
        SCOPED_TRACE(audio.value_or("unset"));
        testing::PtySession session({.folder = folder.path(), .environment = environment(audio)});
        ASSERT_TRUE(session.wait_for("running silent\r\n何かキーを押してください\r\n")) << session.output();
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(session.running());
        EXPECT_EQ(session.output().find("\x1b[2J"), std::string::npos) << session.output();
        const std::string line = session.output().substr(0, session.output().find("\r\n"));
        EXPECT_TRUE(line.starts_with("taprix: ")) << line;
        session.send("x");
        ASSERT_TRUE(session.wait_for("\x1b[2J")) << session.output();
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        session.send("9");
        ASSERT_TRUE(session.wait_exit()) << session.output();
        EXPECT_TRUE(session.output().ends_with("プログラム正常終了\r\n" + line + "\r\n")) << session.output();
        EXPECT_EQ(count_of(session.output(), MenuPrompt), 1u);  // the x went to the notice
    }
    testing::PtySession silent({.folder = folder.path(), .environment = environment("none")});
    ASSERT_TRUE(silent.wait_for(MenuPrompt)) << silent.output();
    EXPECT_TRUE(silent.output().starts_with("\x1b[2J")) << silent.output();
    silent.send("9");
    ASSERT_TRUE(silent.wait_exit()) << silent.output();
    EXPECT_TRUE(silent.output().ends_with("プログラム正常終了\r\n")) << silent.output();
}

// The sound server goes away in the middle of keyboard sounding: the sound
// library's own complaints stay off the screen, and the loss is said once at
// the next wait for the learner and again at the end.
TEST(EndToEnd, ALostSoundServerIsSaidOnceAndTheLibraryKeepsQuiet) {
    testing::TempFolder folder;
    fill_folder(folder);
    auto pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    if (!pulse->started()) GTEST_SKIP() << "no private PulseAudio: " << pulse->problem();
    // With no server at all ALSA's default is looked for too: here one with no device.
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    testing::PtySession session({.folder = folder.path(),
                                 .environment = {{"TAPRIX_AUDIO", "auto"},
                                                 {"PULSE_SERVER", pulse->server()},
                                                 {"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()}}});
    ASSERT_TRUE(session.wait_for(MenuPrompt, 30s)) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    const std::size_t drill_start = session.output().size();
    testing::MonitorRecording recording(pulse->server(), folder.path() / "monitor.raw");
    ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
    // The device opens beside the program (a fresh server's sink may take
    // seconds to start on a loaded machine): gone once it has sounded.
    bool heard = false;
    for (int key = 0; key < 30 && !heard; ++key) {
        session.send("e");
        heard = recording.wait_for_sound(500'000'000);
    }
    ASSERT_TRUE(heard) << "the device never sounded";
    pulse->stop();
    session.send("ee");
    std::this_thread::sleep_for(1s);
    session.send("@");
    // Said at the first wait for the learner after the device noticed the
    // loss: in the drill, or at the menu when a busy machine let it notice later.
    const auto said_and_back = [&] {
        const std::string since = session.output().substr(drill_start);
        return since.find("taprix: the sound device was lost") != std::string::npos &&
               since.find(MenuPrompt) != std::string::npos;
    };
    // A machine that let the device notice the loss only after the menu's wait
    // began has it said at the next wait: any other key redraws the menu.
    for (const auto until = std::chrono::steady_clock::now() + testing::PtyTimeout;
         !said_and_back() && std::chrono::steady_clock::now() < until;) {
        session.read_for(1s);
        if (!said_and_back() && session.output().substr(drill_start).find(MenuPrompt) != std::string::npos)
            session.send("x");
    }
    ASSERT_TRUE(said_and_back()) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_exit(30s)) << session.output();
    const std::string& output = session.output();
    EXPECT_EQ(output.find("Expression"), std::string::npos) << output;
    EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
    EXPECT_EQ(count_of(output, "taprix: the sound device was lost"), 2u) << output;
}

}  // namespace taprix

namespace taprix {

// The session's sound server has its socket and answers nothing (stopped
// after start-up): the first screen comes after the device's answer limit
// with the one line that says the learner is silent until it answers; once
// the server answers, the device is found beside the program and keyboard
// sounding is heard.
TEST(EndToEnd, AStoppedSoundServerDelaysTheStartOnlyForTheAnswerLimitAndIsFoundLater) {
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    pulse.freeze();
    testing::PtySession session(
        {.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "auto"}, {"PULSE_SERVER", pulse.server()}}});
    ASSERT_TRUE(session.wait_for("taprix: the sound device does not answer; running silent until it does\r\n"
                                 "何かキーを押してください\r\n"))
        << session.output();
    session.send("x");
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    pulse.thaw();
    testing::MonitorRecording recording(pulse.server(), folder.path() / "monitor.raw");
    ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
    // The device is looked for again every few seconds; each key sounds once it is there.
    bool heard = false;
    for (int key = 0; key < 30 && !heard; ++key) {
        session.send("e");
        heard = recording.wait_for_sound(500'000'000);
    }
    EXPECT_TRUE(heard) << "the device was not found again";
    session.send("@");
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("9");
    ASSERT_TRUE(session.wait_exit(30s)) << session.output();
}

}  // namespace taprix
