// Saving at menu 9 when the disk says no: a read-only folder, a temporary file
// that cannot be made, a write that fails part-way, a full disk. Each failed
// file shows the failure line and keeps its old bytes, the others are still
// saved, and the program still ends normally.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/dos_files.h"
#include "support/fake_platform.h"
#include "linux/support/mounted_folder.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

const char* const StateFiles[] = {"TAPRIX.CHK", "TAPRIX.NIG", "TAPRIX.PAR"};  // the order of the saves
const std::string FailureLine = "ファイルが書き込めません\n";

// Old state files in forms the program reads but never writes (LF line ends,
// short binary files), so every successful save changes their bytes.
void write_old_files(const fs::path& folder) {
    fs::copy_file(testing::source_data_file("TAPRIX.DT"), folder / "TAPRIX.DT", fs::copy_options::overwrite_existing);
    const auto put = [&](const char* name, const std::string& bytes) {
        std::FILE* file = std::fopen((folder / name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    };
    put("TAPRIX.PAR", "7500\n1000\n60\n4\n6\n3\n2\nMY.TXT\n");
    put("TAPRIX.NIG", std::string("\x02\x00\x05\x00\x01\x00", 6));
    put("TAPRIX.CHK", std::string("\x01\x00\x00\x00\x01\x00\x02\x00", 8));
}

std::map<std::string, std::string> state_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const char* name : StateFiles) files[name] = testing::read_file(folder / name);
    return files;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

struct SaveRun {
    std::string transcript;
    std::map<std::string, std::string> files;
    std::size_t folder_entries = 0;
};

// Starts the program in the current folder, chooses 9 and returns what is left.
SaveRun start_and_quit(const fs::path& folder) {
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    SaveRun run{fake.transcript(), state_files(folder), 0};
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++run.folder_entries;
    return run;
}

struct FaultsReset {
    ~FaultsReset() { set_file_faults(FileFaults{}); }
};

// What a save without faults writes from the old files.
std::map<std::string, std::string> clean_save() {
    testing::TempFolder folder;
    write_old_files(folder.path());
    return start_and_quit(folder.path()).files;
}

void expect_normal_end(const SaveRun& run) {
    EXPECT_NE(run.transcript.find("\nプログラム正常終了\n"), std::string::npos);
    EXPECT_EQ(run.transcript.substr(run.transcript.size() - std::strlen("\nプログラム正常終了\n")),
              "\nプログラム正常終了\n");
    EXPECT_EQ(run.folder_entries, 4u) << "a temporary file was left behind";
}

}  // namespace

TEST(SaveFaults, CleanSaveRewritesEveryStateFile) {
    const auto old_files = [] {
        testing::TempFolder folder;
        write_old_files(folder.path());
        return state_files(folder.path());
    }();
    const auto saved = clean_save();
    for (const char* name : StateFiles) EXPECT_NE(saved.at(name), old_files.at(name)) << name;
}

TEST(SaveFaults, TemporaryFileCannotBeCreated) {
    FaultsReset reset;
    testing::TempFolder folder;
    write_old_files(folder.path());
    const auto old_files = state_files(folder.path());
    set_file_faults({.fail_create = true});
    const SaveRun run = start_and_quit(folder.path());
    EXPECT_EQ(count_of(run.transcript, FailureLine), 3u);
    EXPECT_EQ(run.files, old_files);
    expect_normal_end(run);
}

// Every point at which the writes can start failing: each file is then either
// wholly new or wholly old, and each old one was reported.
TEST(SaveFaults, WriteFailingPartWayLeavesWholeFilesOnly) {
    FaultsReset reset;
    const auto saved = clean_save();
    bool saw_last_file_fail_alone = false;
    for (int good_writes = 0; good_writes <= 64; ++good_writes) {
        testing::TempFolder folder;
        write_old_files(folder.path());
        const auto old_files = state_files(folder.path());
        set_file_faults({.fail_write_after = good_writes});
        const SaveRun run = start_and_quit(folder.path());
        set_file_faults(FileFaults{});
        std::size_t failed = 0;
        for (const char* name : StateFiles) {
            const std::string& bytes = run.files.at(name);
            EXPECT_TRUE(bytes == old_files.at(name) || bytes == saved.at(name))
                << name << " is partial after " << good_writes << " good writes";
            failed += bytes == old_files.at(name);
        }
        EXPECT_EQ(count_of(run.transcript, FailureLine), failed) << good_writes << " good writes";
        expect_normal_end(run);
        saw_last_file_fail_alone |= failed == 1 && run.files.at("TAPRIX.PAR") == old_files.at("TAPRIX.PAR");
        if (failed == 0) break;
    }
    EXPECT_TRUE(saw_last_file_fail_alone) << "no write count failed TAPRIX.PAR after the others were saved";
}

TEST(SaveFaults, SyncOrRenameFailing) {
    FaultsReset reset;
    testing::TempFolder folder;
    write_old_files(folder.path());
    const auto old_files = state_files(folder.path());
    set_file_faults({.fail_commit = true});
    const SaveRun run = start_and_quit(folder.path());
    EXPECT_EQ(count_of(run.transcript, FailureLine), 3u);
    EXPECT_EQ(run.files, old_files);
    expect_normal_end(run);
}

TEST(SaveFaults, ReadOnlyFolder) {
    testing::TempFolder base;
    std::optional<testing::MountedFolder> disk;
    fs::path folder = base.path();
    if (::geteuid() == 0) {  // permissions do not stop root: use a read-only mount
        disk.emplace(base, "size=1m");
        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->error();
        folder = disk->path();
    }
    write_old_files(folder);
    const auto old_files = state_files(folder);
    if (disk) {
        ASSERT_TRUE(disk->make_read_only());
    } else {
        // Files that may be written would be written in place: these may not.
        for (const char* name : StateFiles) fs::permissions(folder / name, fs::perms::owner_read);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const SaveRun run = start_and_quit(folder);
    if (!disk) fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(count_of(run.transcript, FailureLine), 3u);
    EXPECT_EQ(run.files, old_files);
    expect_normal_end(run);
}

// A disk with one free page: TAPRIX.CHK (6000 bytes) does not fit, the two
// small files do, each replacing its old page.
TEST(SaveFaults, FullDisk) {
    testing::TempFolder base;
    testing::MountedFolder disk(base, "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    write_old_files(disk.path());  // the old state files take one page each
    ASSERT_TRUE(disk.leave_free(::sysconf(_SC_PAGESIZE)));
    const auto old_files = state_files(disk.path());
    const SaveRun run = start_and_quit(disk.path());
    EXPECT_EQ(count_of(run.transcript, FailureLine), 1u);
    EXPECT_EQ(run.files.at("TAPRIX.CHK"), old_files.at("TAPRIX.CHK"));
    EXPECT_EQ(run.files.at("TAPRIX.NIG").size(), 152u);
    EXPECT_EQ(run.files.at("TAPRIX.PAR").substr(0, 6), "7500\r\n");
    expect_normal_end(run);
}

}  // namespace taprix
