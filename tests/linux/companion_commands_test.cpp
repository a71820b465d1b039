// The companion commands as a learner runs them: exit statuses, and
// taprix-koch beside a running taprix.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

// A companion command beside the taprix that ctest names.
std::string command(const std::string& name) {
    // Null when the variable is unset; the empty string returned then is what makes both tests
    // skip.
    const char* taprix = std::getenv("TAPRIX_BINARY");
    return taprix == nullptr ? std::string() : (fs::path(taprix).parent_path() / name).string();
}

// Goes through the shell, so a caller may put a variable assignment in front or quote an argument.
// A command that did not exit normally gives -1, which matches no expected status.
int exit_status(const std::string& command_line) {
    const int status = std::system((command_line + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CompanionCommands, ExitStatuses) {
    if (command("taprix-koch").empty()) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    testing::TempFolder folder;
    const std::string koch = command("taprix-koch");
    const std::string render = command("taprix-render");
    EXPECT_EQ(exit_status(koch + " --help"), 0);
    EXPECT_EQ(exit_status(render + " --help"), 0);
    // Status 2 answers a command line or setting that is refused, 1 work that could not be done,
    // as with the missing text below.
    EXPECT_EQ(exit_status(koch + " 1"), 2);
    EXPECT_EQ(exit_status(koch + " --frobnicate 2"), 2);
    EXPECT_EQ(exit_status(render + " --line E out.aiff"), 2);
    EXPECT_EQ(exit_status("TAPRIX_SPACING=wide " + render + " --line E out.wav"), 2);
    EXPECT_EQ(exit_status(render + " missing.txt out.wav"), 1);
    // Checked after three failed renders that named out.wav: none may leave a file behind.
    EXPECT_FALSE(folder.exists("out.wav"));
    EXPECT_EQ(exit_status(koch + " 2 lesson"), 0);
    EXPECT_TRUE(folder.exists("lesson/TAPRIX.TXT"));
    EXPECT_TRUE(folder.exists("lesson/TAPRIX.PAR"));  // the bundled settings: no measuring at the first start
    EXPECT_EQ(exit_status(render + " --line \"KMKMM MKMKK\" out.mp3"), 0);
    EXPECT_TRUE(folder.exists("out.mp3"));
}

TEST(CompanionCommands, KochLeavesAFolderAloneWhileTaprixRunsThere) {
    if (command("taprix-koch").empty()) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    testing::TempFolder folder;
    fs::create_directory("lesson");
    // The lock a running taprix holds on its folder.
    const int held = ::open("lesson", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock belongs to the open file description, so the command, opening the folder for
    // itself, meets a conflict. LOCK_NB makes a failure here show at once instead of hanging the
    // test.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(exit_status(command("taprix-koch") + " 2 lesson"), 1);
    EXPECT_TRUE(fs::is_empty("lesson"));
    ::close(held);
    // The same command succeeds once the close has released the lock, so the lock alone caused the
    // refusal.
    EXPECT_EQ(exit_status(command("taprix-koch") + " 2 lesson"), 0);
    EXPECT_TRUE(folder.exists("lesson/TAPRIX.TXT"));
}

}  // namespace taprix
