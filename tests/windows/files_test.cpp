// Files on Windows: names in Japanese, the spelling on disk kept, and the
// whole-file replace when Windows refuses it (a file held open by another
// program) or a write fails part-way.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/outputs.h"
#include "platform/system.h"
#include "shell/state_files.h"
#include "platform/windows/utf16.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// The screen line of a save that failed. Its place in the transcript shows which file's save it
// belongs to.
const std::string FailureLine = "ファイルが書き込めません\n";

// Another program's handle on the file that shares neither writing nor
// deleting, as an editor or a virus scanner may hold it.
class HeldOpen {
public:
    // OPEN_EXISTING never creates the file, so a wrong path shows as `held()` being false and not
    // as a new empty file.
    explicit HeldOpen(const std::string& path)
        : handle_(CreateFileW(to_utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {}
    ~HeldOpen() {
        // CreateFileW reports failure by INVALID_HANDLE_VALUE, not by null.
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

}  // namespace

TEST(WindowsFiles, JapaneseNamesAndTheSpellingOnDisk) {
    testing::TempFolder folder;
    folder.write("taprix.par", "1\r\n");
    const std::string japanese = "練習テキスト.txt";
    {
        // The inner block ends the writer's life before the same name is opened for reading.
        ReplacingFile file;
        ASSERT_TRUE(file.open(japanese, FileMode::text));
        file.write("abc\n");
        ASSERT_TRUE(file.commit());
    }
    InputFile input;
    ASSERT_TRUE(input.open(japanese, FileMode::text));
    std::string line;
    EXPECT_TRUE(input.read_line(line, 100));
    // Text mode hands the line over with a bare \n, whatever line end the disk holds.
    EXPECT_EQ(line, "abc\n");
    input.close();

    EXPECT_EQ(find_file_name("TAPRIX.PAR"), std::optional<std::string>("taprix.par"));
    EXPECT_EQ(find_file_name("*.PAR"), std::nullopt);  // wildcards name no file
    ReplacingFile file;
    // Opened in capitals though the disk has small letters. The listing below must still show
    // "taprix.par", so the replace may not bring in the caller's spelling.
    ASSERT_TRUE(file.open("TAPRIX.PAR", FileMode::text));
    file.write("2\n");
    ASSERT_TRUE(file.commit());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(to_utf8(entry.path().filename().wstring()));
    // A directory iterator promises no order. Sorted by bytes, the ASCII name comes before the
    // Japanese one, whose first byte is 0xE7.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"taprix.par", japanese}));
    EXPECT_EQ(folder.read("taprix.par"), "2\r\n");
}

TEST(WindowsFiles, DeviceNamesAndFoldersAreNoFilesToRead) {
    testing::TempFolder folder;
    // A folder that really exists, so that its refusal below is not merely that of a missing name.
    std::filesystem::create_directory(folder.path() / "TEXTS");
    for (const char* name : {"CON", "NUL", "COM1", "CONIN$", "TEXTS", "\\\\.\\pipe\\taprix-none"}) {
        InputFile file;
        EXPECT_FALSE(file.open(name, FileMode::text)) << name;
    }
}

TEST(WindowsFiles, AFileHeldOpenByAnotherProgramKeepsItsBytesAndLeavesNoTemporary) {
    testing::TempFolder folder;
    const std::string old_settings = "7500\r\n1000\r\n";
    folder.write("TAPRIX.PAR", old_settings);
    // Declared after `folder` and so destroyed before it: the handle is closed by the time the
    // folder is cleared away.
    HeldOpen other((folder.path() / "TAPRIX.PAR").string());
    ASSERT_TRUE(other.held());
    testing::FakePlatform fake;
    save_word_check_flags();
    save_settings();
    // The failure line follows the second name only: the flags were saved, and the held settings
    // file was not.
    EXPECT_EQ(fake.transcript(), "\nSaving [taprix.chk]\nSaving [taprix.par]\n" + FailureLine);
    EXPECT_EQ(folder.read("TAPRIX.PAR"), old_settings);
    EXPECT_EQ(folder.read("TAPRIX.CHK").size(), 6000u);  // the other file is saved all the same
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.CHK", "TAPRIX.PAR"}));
}

TEST(WindowsFiles, AReadOnlyStateFileIsKeptAndTheOthersAreSaved) {
    testing::TempFolder folder;
    const std::string old_settings = "7500\r\n1000\r\n";
    folder.write("TAPRIX.PAR", old_settings);
    const std::wstring settings = (folder.path() / "TAPRIX.PAR").wstring();
    ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));
    testing::FakePlatform fake;
    save_word_check_flags();
    save_settings();
    // Unlike a file held open, a read-only one is refused before its "Saving" line is shown, so
    // only the failure line speaks of it.
    EXPECT_EQ(fake.transcript(), "\nSaving [taprix.chk]\n" + FailureLine);
    EXPECT_EQ(folder.read("TAPRIX.PAR"), old_settings);
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.CHK", "TAPRIX.PAR"}));
    // Windows does not delete a read-only file, so the attribute is taken off again for the
    // folder's removal.
    SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, StaleTemporaryFilesOfKilledSavesAreRemoved) {
    testing::TempFolder folder;
    // Writes a file and moves its last write time back by `seconds`, so that the test need not
    // wait for a file to grow old.
    const auto age = [&](const std::string& name, int seconds) {
        folder.write(name, "part");
        const HANDLE file = CreateFileW((folder.path() / name).wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // The two halves are joined into 64 bits so that the subtraction borrows across them. A
        // FILETIME counts 100 ns steps, 10,000,000 to the second: an age of 2 takes off
        // 20,000,000.
        ULARGE_INTEGER ticks{};
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        ticks.QuadPart -= static_cast<uint64_t>(seconds) * 10'000'000;
        const FILETIME then{ticks.LowPart, ticks.HighPart};
        // The null arguments leave the creation and access times alone; the age is in the last
        // write time only.
        SetFileTime(file, nullptr, nullptr, &then);
        CloseHandle(file);
    };
    age(".TAPRIX.PAR.a1B2c3", StaleTemporarySeconds + 5);  // a save killed long ago
    age(".TAPRIX.PAR.d4E5f6", 2);                           // perhaps a save still writing
    // As old as the first, but its ending has seven characters where the other two have six. Age
    // alone must not get a file removed.
    age(".TAPRIX.PAR.notours", StaleTemporarySeconds + 5);  // no name of ours
    testing::FakePlatform fake;
    // The save itself does the clearing, so no separate call is needed before the folder is
    // listed.
    save_settings();
    EXPECT_EQ(folder.file_names(),
              (std::vector<std::string>{".TAPRIX.PAR.d4E5f6", ".TAPRIX.PAR.notours", "TAPRIX.PAR"}));
}

TEST(WindowsFiles, TheWavFileMustBeAFileOnADisk) {
    testing::TempFolder folder;
    std::filesystem::create_directory(folder.path() / "sound");
    for (const char* name : {"NUL", "sound"}) {
        std::string error;
        // Both names exist as something other than a plain file, a device and a folder. The
        // refusal is a null result with the reason in `error`, which carries no line end.
        EXPECT_EQ(open_wav_sound(name, WaveShape::square, 8, error), nullptr) << name;
        EXPECT_EQ(error, std::string("taprix: the WAV file ") + name + " is not a regular file");
    }
}

TEST(WindowsFiles, AWriteFailingPartWayKeepsTheOldFile) {
    testing::TempFolder folder;
    // The length is given because the second byte is 0; without it the string would end after the
    // first.
    folder.write("TAPRIX.NIG", std::string("\x02\x00", 2));
    testing::FakePlatform fake;
    set_file_faults(FileFaults{.fail_write_after = 0});
    save_weak_char_list();
    // The faults are taken back right after the save, so that they reach neither later file work
    // nor the next test.
    set_file_faults(FileFaults{});
    EXPECT_EQ(fake.transcript(), "Saving [taprix.nig]\n" + FailureLine);
    EXPECT_EQ(folder.read("TAPRIX.NIG"), std::string("\x02\x00", 2));
    // The old file alone is left: the failed save has also removed its temporary one.
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.NIG"}));
}

}  // namespace taprix
