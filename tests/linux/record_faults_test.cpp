// The practice record on a disk that says no: a read-only folder, a full
// disk. Practice goes on, the failure is said once in one line, and the
// record is left as it was, without a part of a line or a new empty file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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
