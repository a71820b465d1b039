// The real binary given what a careless learner gives it: a paste far larger
// than the terminal holds, control keys that would reset the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/pty_session.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

using namespace std::chrono_literals;

constexpr const char* MenuPrompt = "番号を選んでください";
constexpr const char* SoundingTitle = "終了するには @ を押してください";

std::string settings_with_text(const std::string& text_file_name) {
    return "24000\r\n800\r\n300\r\n5\r\n5\r\n0\r\n1\r\n" + text_file_name + "\r\n";
}

void fill_folder(const testing::TempFolder& folder, const std::string& text_file_name = "TAPRIX.TXT") {
    std::filesystem::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", settings_with_text(text_file_name));
}

}  // namespace

// 120 KB pasted into keyboard sounding: the terminal takes it all at once
// (the program keeps its own queue), and the Ctrl-C typed after it ends the
// program at once, instead of hours of sounding the backlog.
TEST(EndToEnd, CtrlCBehindABigPasteEndsKeyboardSoundingAtOnce) {
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PtySession session({.folder = folder.path()});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for(SoundingTitle)) << session.output();
    const std::string paste(120 * 1024, 'E');
    EXPECT_TRUE(session.send_within(paste, 10s)) << "the terminal's buffer stayed full";
    session.send("\x03");
    const auto status = session.wait_exit(5s);
    ASSERT_TRUE(status) << "Ctrl-C did not end the program";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(testing::same_terminal_modes(session.modes_now(), session.modes_before()));
}

// Esc c (reset), Esc ( 0 (line drawing) and Ctrl-N (shift out) typed in
// keyboard sounding are echoed in caret form; the screen stays as it was.
TEST(EndToEnd, ControlKeysAreEchoedVisiblyAndLeaveTheTerminalAlone) {
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PtySession session({.folder = folder.path()});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for(SoundingTitle)) << session.output();
    session.send("A\x1b" "c" "B\x1b(0q\x0eqZ");
    ASSERT_TRUE(session.wait_for("Z")) << session.output();
    EXPECT_EQ(session.screen_row(1), SoundingTitle);
    EXPECT_EQ(session.screen_row(2), "A^[cB^[(0q^NqZ");
    EXPECT_EQ(session.output().find("\x1b" "c"), std::string::npos);
    EXPECT_EQ(session.output().find("\x1b("), std::string::npos);
    EXPECT_EQ(session.output().find('\x0e'), std::string::npos);
    session.send("@9");
    ASSERT_TRUE(session.wait_exit()) << session.output();
}

}  // namespace taprix
