// The real binary given what a careless learner gives it: a paste far larger
// than the terminal holds, control keys that would reset the terminal, and
// files that are no data files (a FIFO, /dev/zero).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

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

void make_fifo(const testing::TempFolder& folder, const std::string& name) {
    ASSERT_EQ(::mkfifo((folder.path() / name).c_str(), 0644), 0);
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

// Only regular files are data files: the message for a file that cannot be
// used comes at once, for a FIFO (whose open would wait for a writer) and for
// /dev/zero (which never ends).
TEST(EndToEnd, APracticeTextThatIsNoRegularFileIsRefusedAtOnce) {
    for (const std::string name : {"fifo.txt", "/dev/zero"}) {
        SCOPED_TRACE(name);
        testing::TempFolder folder;
        fill_folder(folder, name);
        if (name == "fifo.txt") make_fifo(folder, name);
        testing::PtySession session({.folder = folder.path()});
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        session.send("4");
        ASSERT_TRUE(session.wait_for("テキストファイル [" + name + "] が見つかりません", 5s)) << session.output();
        ASSERT_TRUE(session.wait_for("何かキーを押してください")) << session.output();
        session.send("x");
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        session.send("9");
        ASSERT_TRUE(session.wait_exit()) << session.output();
    }
}

TEST(EndToEnd, WordFilesAndTheWavPathThatAreFifosAreRefusedAtOnce) {
    {
        SCOPED_TRACE("TAPRIX.DT");
        testing::TempFolder folder;
        folder.write("TAPRIX.PAR", settings_with_text("TAPRIX.TXT"));
        make_fifo(folder, "TAPRIX.DT");
        testing::PtySession session({.folder = folder.path()});
        const auto status = session.wait_exit(5s);
        ASSERT_TRUE(status) << session.output();
        EXPECT_EQ(status->code, 0);
        EXPECT_NE(session.output().find("単語データの [taprix.dt] がありません。"), std::string::npos)
            << session.output();
    }
    {
        SCOPED_TRACE("taprixdt.3");
        testing::TempFolder folder;
        fill_folder(folder);
        make_fifo(folder, "taprixdt.3");
        testing::PtySession session({.folder = folder.path()});
        ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
        session.send("7");
        ASSERT_TRUE(session.wait_for("？(1～14)")) << session.output();
        session.send("3\r");
        ASSERT_TRUE(session.wait_for("出題単語数は？")) << session.output();
        session.send("5\r");
        ASSERT_TRUE(session.wait_for("(y/n)?")) << session.output();
        session.send("n");
        const auto status = session.wait_exit(5s);
        ASSERT_TRUE(status) << session.output();
        EXPECT_EQ(status->code, 0);
        EXPECT_NE(session.output().find("データファイル[ taprixdt.3 ]が見つかりません"), std::string::npos)
            << session.output();
    }
    {
        SCOPED_TRACE("wav:");
        testing::TempFolder folder;
        fill_folder(folder);
        make_fifo(folder, "sound.wav");
        testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_AUDIO", "wav:sound.wav"}}});
        const auto status = session.wait_exit(5s);
        ASSERT_TRUE(status) << session.output();
        EXPECT_EQ(status->code, 2);
        EXPECT_TRUE(session.output().starts_with("taprix: ")) << session.output();
        EXPECT_NE(session.output().find("sound.wav"), std::string::npos) << session.output();
    }
}

}  // namespace taprix
