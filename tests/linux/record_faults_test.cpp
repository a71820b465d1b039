// The practice record on a disk that says no: a read-only folder, a full
// disk. Practice goes on, the failure is said once in one line, and the
// record is left as it was, without a part of a line or a new empty file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/practice_record.h"
#include "drills/text/keyboard_sounding.h"
#include "platform/backend.h"
#include "support/fake_platform.h"
#include "linux/support/mounted_folder.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// Three typed lines of keyboard sounding, each an item of the record; every
// key sounds whatever the record does.
std::string practise(testing::FakePlatform& fake) {
    set_practice_record_file("TAPRIX.CSV");
    fake.type("E\rT\rA@");
    keyboard_sounding();
    EXPECT_EQ(fake.unit_pattern(), "3_1 3_3 3_1 1_3|0");
    return fake.transcript();
}

std::string said(const std::string& reason) {
    return "\n練習の記録 [TAPRIX.CSV] に書き込めません(" + reason + ")。記録せずに続けます\n";
}

}  // namespace

TEST(RecordFaults, ReadOnlyFolder) {
    testing::TempFolder base;
    std::optional<testing::MountedFolder> disk;
    fs::path folder = base.path();
    if (::geteuid() == 0) {  // permissions do not stop root: a read-only mount
        disk.emplace(base, "size=1m");
        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->error();
        ASSERT_TRUE(disk->make_read_only());
        folder = disk->path();
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    testing::FakePlatform fake;
    const std::string out = practise(fake);
    if (!disk) fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(count_of(out, said(disk ? "読み取り専用" : "書き込み権限なし")), 1u) << out;
    EXPECT_TRUE(fs::is_empty(folder));
}

// A record that may not be written, or that is no file: left as it is,
// even by root, and said once with why.
TEST(RecordFaults, ARecordThatIsNoFileOrMayNotBeWritten) {
    const struct {
        const char* name;
        std::function<void(const testing::TempFolder&, const fs::path&)> make;
        const char* reason;
    } cases[] = {
        {"mode 0444",
         [](const testing::TempFolder& f, const fs::path& p) {
             f.write("taprix.csv", "old\r\n");
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "書き込み権限なし"},
        {"a folder", [](const testing::TempFolder&, const fs::path& p) { fs::create_directory(p); }, "フォルダです"},
        {"a FIFO", [](const testing::TempFolder&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "通常のファイルではありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        c.make(folder, folder.path() / "taprix.csv");  // found without regard to case
        const auto before = fs::status(folder.path() / "taprix.csv").type();
        testing::FakePlatform fake;
        const std::string out = practise(fake);
        EXPECT_EQ(count_of(out, said(c.reason)), 1u) << out;
        EXPECT_EQ(fs::status(folder.path() / "taprix.csv").type(), before);
        EXPECT_EQ(folder.file_names(), std::vector<std::string>{"taprix.csv"});
        if (std::string(c.name) == "mode 0444") {
            EXPECT_EQ(folder.read("taprix.csv"), "old\r\n");
        }
    }
}

// A disk with no room left: no new record is left behind, and a record
// that fills its last page exactly is not touched.
TEST(RecordFaults, FullDisk) {
    testing::TempFolder base;
    testing::MountedFolder disk(base, "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    RecordItem item;
    item.drill = "keyboard";
    const std::string empty_line = record_line(item);
    item.text = std::string(page - record_header().size() - empty_line.size(), 'X');
    const std::string full_page = record_header() + record_line(item);
    ASSERT_EQ(full_page.size(), page);
    // A page taken by another file, and the disk shrunk to it (a size of 0
    // would be no limit).
    base.write("disk/OTHER", std::string(page, 'o'));
    ASSERT_TRUE(disk.leave_free(0));
    {
        testing::FakePlatform fake;
        const std::string out = practise(fake);
        EXPECT_EQ(count_of(out, said("ディスクに空きがありません")), 1u) << out;
        EXPECT_EQ(base.read("disk/OTHER").size(), page);
        EXPECT_FALSE(fs::exists(disk.path() / "TAPRIX.CSV"));
    }
    fs::remove(disk.path() / "OTHER");
    base.write("disk/TAPRIX.CSV", full_page);
    testing::FakePlatform fake;
    const std::string out = practise(fake);
    EXPECT_EQ(count_of(out, said("ディスクに空きがありません")), 1u) << out;
    EXPECT_EQ(testing::read_file(disk.path() / "TAPRIX.CSV"), full_page);
}

}  // namespace taprix
