// State files that are not what they seem, saved at 9: a file the learner may
// not read, a symbolic link, a write-protected file, a folder that takes no
// new file, and the temporary files of saves that were killed. Nothing of the
// learner's may be lost or overwritten unread.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/system.h"
#include "support/fake_platform.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

// In a form the program reads but never writes (LF line ends), so that every
// save shows.
const std::string OldSettings = "7500\n1000\n60\n4\n6\n3\n2\nMY.TXT\n";
const std::string OldWeakChars = std::string("\x02\x00\x05\x00\x01\x00", 6) + std::string(146, '\0');
const std::string FailureLine = "ファイルが書き込めません\n";
constexpr uid_t Nobody = 65534;

void write_files(const testing::TempFolder& folder) {
    fs::copy_file(testing::source_data_file("TAPRIX.DT"), folder.path() / "TAPRIX.DT");
    folder.write("TAPRIX.PAR", OldSettings);
    folder.write("TAPRIX.NIG", OldWeakChars);
}

// Runs the program with `keys` in the current folder, as a user who is not
// root (nobody, when the tests run as root: root may read and write anything),
// in a child process; returns what it wrote on the screen.
std::string run_as_learner(const std::string& keys, int64_t ns_per_loop = 0) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
                               setresuid(Nobody, Nobody, Nobody) != 0))
            _exit(3);
        std::string transcript;
        {
            testing::FakePlatform fake;
            if (ns_per_loop > 0) fake.set_unit_time(0, ns_per_loop);
            fake.type(keys);
            try {
                fake.run_program();
            } catch (const std::exception& error) {
                transcript = std::string("stopped: ") + error.what() + "\n";
            }
            transcript = fake.transcript() + transcript;
        }
        (void)!write(pipe_ends[1], transcript.data(), transcript.size());
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string transcript;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        transcript.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? transcript : "the child failed: " + transcript;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

bool has_temporary_files(const testing::TempFolder& folder) {
    for (const std::string& name : folder.file_names())
        if (name.starts_with(".")) return true;
    return false;
}

void let_everyone_in(const testing::TempFolder& folder) {
    fs::permissions(folder.path(), fs::perms::all);
    for (const char* name : {"TAPRIX.DT", "TAPRIX.PAR", "TAPRIX.NIG"})
        if (folder.exists(name)) fs::permissions(folder.path() / name, fs::perms::all);
}

}  // namespace

// A file the learner may not read is said at start (one line, a key wait)
// and is never replaced: its own failure line at 9, the other files saved.
TEST(StateFileAccess, AFileThatCannotBeReadIsSaidAtStartAndNeverReplaced) {
    const struct {
        const char* name;
        std::string shown;
        int64_t ns_per_loop;  // TAPRIX.PAR unread: the start calibrates
    } cases[] = {
        {"TAPRIX.NIG", "[TAPRIX.NIG] が読めません(読み取り権限なし)。終了時も書き換えません\n何かキーを押してください\n", 0},
        {"TAPRIX.PAR", "[TAPRIX.PAR] が読めません(読み取り権限なし)。終了時も書き換えません\n何かキーを押してください\n"
                       "Wait a moment, please.\n",
         2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        write_files(folder);
        let_everyone_in(folder);
        fs::permissions(folder.path() / c.name, fs::perms::none);
        const std::string old_bytes = folder.read(c.name);
        const std::string transcript = run_as_learner("x9", c.ns_per_loop);
        EXPECT_NE(transcript.find(c.shown), std::string::npos) << transcript;
        EXPECT_EQ(count_of(transcript, FailureLine), 1u) << transcript;
        EXPECT_NE(transcript.find("プログラム正常終了"), std::string::npos) << transcript;
        EXPECT_EQ(folder.read(c.name), old_bytes);
        EXPECT_EQ(fs::status(folder.path() / c.name).permissions(), fs::perms::none);
        EXPECT_EQ(folder.read("TAPRIX.CHK").size(), 6000u);  // the others are saved
    }
}

// A folder where no new file may be made, with state files that may be
// written: each is written in place rather than the session lost.
TEST(StateFileAccess, AFolderThatRefusesNewFilesGetsItsFilesWrittenInPlace) {
    testing::TempFolder folder;
    write_files(folder);
    folder.write("TAPRIX.CHK", std::string(8, '\x01'));
    let_everyone_in(folder);
    fs::permissions(folder.path() / "TAPRIX.CHK", fs::perms::all);
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string transcript = run_as_learner("9");
    fs::permissions(folder.path(), fs::perms::all);
    EXPECT_EQ(count_of(transcript, FailureLine), 0u) << transcript;
    EXPECT_EQ(folder.read("TAPRIX.PAR").substr(0, 6), "7500\r\n");
    EXPECT_NE(folder.read("TAPRIX.PAR"), OldSettings);
    EXPECT_EQ(folder.read("TAPRIX.CHK").size(), 6000u);
    EXPECT_EQ(folder.read("TAPRIX.NIG").size(), 152u);
    EXPECT_FALSE(has_temporary_files(folder));
}

// The same folder on a full disk: a file written in place takes its room
// first, so the one that does not fit is left whole, not cut.
TEST(StateFileAccess, WrittenInPlaceOnAFullDiskAFileIsLeftWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    testing::TempFolder base;
    const fs::path disk = base.path() / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{disk};
    fs::current_path(disk);
    fs::copy_file(testing::source_data_file("TAPRIX.DT"), disk / "TAPRIX.DT");
    const auto put = [&](const char* name, const std::string& bytes) {
        base.write(std::string("disk/") + name, bytes);
        fs::permissions(disk / name, fs::perms::all);
    };
    put("TAPRIX.PAR", OldSettings);
    put("TAPRIX.NIG", OldWeakChars);
    put("TAPRIX.CHK", std::string(8, '\x01'));  // its 6000 new bytes need more room than there is
    // Fill the disk, then let nobody make a file there.
    {
        std::FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    fs::permissions(disk, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string transcript = run_as_learner("9");
    fs::permissions(disk, fs::perms::all);
    fs::current_path(base.path());
    EXPECT_EQ(base.read("disk/TAPRIX.CHK"), std::string(8, '\x01'));
    EXPECT_EQ(count_of(transcript, FailureLine), 1u) << transcript;
}

// A symbolic link is saved through to its target (the replacement made in
// the target's folder), and stays a link.
TEST(StateFileAccess, ASymlinkedFileIsSavedThroughToItsTarget) {
    testing::TempFolder folder;
    write_files(folder);
    fs::create_directory(folder.path() / "shared");
    fs::rename(folder.path() / "TAPRIX.PAR", folder.path() / "shared" / "settings");
    fs::create_symlink("shared/settings", folder.path() / "TAPRIX.PAR");
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    EXPECT_EQ(count_of(fake.transcript(), FailureLine), 0u);
    EXPECT_TRUE(fs::is_symlink(folder.path() / "TAPRIX.PAR"));
    EXPECT_EQ(fs::read_symlink(folder.path() / "TAPRIX.PAR"), "shared/settings");
    const std::string saved = folder.read("shared/settings");
    EXPECT_EQ(saved.substr(0, 6), "7500\r\n");
    EXPECT_NE(saved, OldSettings);
    for (const auto& entry : fs::directory_iterator(folder.path() / "shared"))
        EXPECT_EQ(entry.path().filename(), "settings");  // no temporary file left there
}

// A file nobody may write (mode 0444) is not written, not even by root.
TEST(StateFileAccess, AWriteProtectedFileIsLeftAsItIs) {
    testing::TempFolder folder;
    write_files(folder);
    fs::permissions(folder.path() / "TAPRIX.PAR", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    EXPECT_NE(fake.transcript().find("Saving [taprix.nig]\nファイルが書き込めません\n"), std::string::npos)
        << fake.transcript();
    EXPECT_EQ(folder.read("TAPRIX.PAR"), OldSettings);
    EXPECT_FALSE(has_temporary_files(folder));
}

// A save killed with SIGKILL leaves its temporary file: the next save removes
// ours that are old enough that no save is still writing them, and nothing else.
TEST(StateFileAccess, StaleTemporaryFilesOfKilledSavesAreRemovedAtTheNextSave) {
    testing::TempFolder folder;
    write_files(folder);
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(StaleTemporarySeconds + 5);
    const struct {
        const char* name;
        bool stale;  // ours and old: removed
        bool old;
    } files[] = {
        {".TAPRIX.CHK.Ab12Cd", true, true}, {".taprix.par.x9Y8z7", true, true}, {".TAPRIX.NIG.Zz99Yy", false, false},
        {".TAPRIX.CHK.toolong", false, true}, {".OTHER.CHK.Ab12Cd", false, true}, {"TAPRIX.CHK.Ab12Cd", false, true},
    };
    for (const auto& file : files) {
        folder.write(file.name, "partial");
        if (file.old) fs::last_write_time(folder.path() / file.name, old);
    }
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    for (const auto& file : files) EXPECT_EQ(folder.exists(file.name), !file.stale) << file.name;
}

// Ended by a signal in the middle of a save: the old file stays whole and the
// temporary file goes with the program.
TEST(StateFileAccess, ASignalDuringASaveLeavesNoTemporaryFile) {
    for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(number);
        testing::TempFolder folder;
        folder.write("TAPRIX.PAR", OldSettings);
        const pid_t child = fork();
        if (child == 0) {
            install_signal_handlers();
            ReplacingFile file;
            if (!file.open("TAPRIX.PAR", FileMode::text)) _exit(3);
            file.write("half a sett");
            raise(number);
            _exit(4);  // the handler ends the program first
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(folder.file_names(), std::vector<std::string>{"TAPRIX.PAR"});
        EXPECT_EQ(folder.read("TAPRIX.PAR"), OldSettings);
    }
}

}  // namespace taprix
