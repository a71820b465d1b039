/*
 * Loads and saves the three state files, TAPRIX.PAR, TAPRIX.NIG and TAPRIX.CHK, in a temporary
 * folder and compares the bytes on disk, the global records and the text shown on a fake platform.
 * The globals settings, weak_chars and word_flags carry the data: a save writes them out, a load
 * fills them, and a round trip must give back the same bytes. Short, odd and missing files are
 * read too, and saves are made to fail through injected faults, which must be taken off again
 * afterwards. The last test runs the whole program three times over the same folder, so that each
 * start reads what the one before it saved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/records.h"
#include "platform/dos_files.h"
#include "shell/state_files.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// Eight lines, each ended by CR LF: calibration, tone, speed, characters a block, blocks, kind of
// characters, repeat, text file. All but the first are the defaults; 2922 is what a calibration
// finds when the fake's loop count takes 2 ms.
const std::string DefaultPar = "2922\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";

// Low byte first, as the state files store their numbers. Going through uint16_t keeps the sign
// out of the shift: -2 is 0xFFFE and gives the bytes FE FF, 300 is 0x012C and gives 2C 01.
std::string int16_le(int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// Every test leaves the save path without injected faults.
class StateFiles : public ::testing::Test {
protected:
    // The faults are global, and googletest runs this even when an ASSERT has ended the test
    // early, so no later test saves under them.
    void TearDown() override { set_file_faults(FileFaults{}); }
    testing::TempFolder folder;
};

}  // namespace

// Missing lines are treated in two ways. With no second line, everything after the calibration
// takes its default; once a second line is there, each missing number reads as 0 and a missing
// name as empty. Numbers are cut to their widths: 4294967297 is 2^32 + 1 and gives 1, 65611 is
// 65536 + 75 and gives 75. A line too long for its buffer is used up to its end, so the next line
// still lands in its own field.
TEST_F(StateFiles, SettingsFileReadingRules) {
    const std::string long_name(150, 'n');
    const struct {
        const char* what;
        std::string bytes;
        int32_t calibration;
        // The values as the file gives them; a speed of 0 here means that 75 is expected after
        // loading.
        int16_t tone, speed, block_chars, block_count, kind, repeat;
        std::string name;
    } cases[] = {
        {"whole file", DefaultPar, 2922, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"},
        {"only line 1", "2922\r\n", 2922, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"},
        {"line 1 without line end", "2922", 2922, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"},
        {"empty file", "", 0, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"},
        {"lines 1 to 7", "100000\r\n600\r\n20\r\n3\r\n7\r\n4\r\n2\r\n", 100000, 600, 20, 3, 7, 4, 2, ""},
        {"LF only", "2922\n800\n75\n5\n5\n0\n1\nTAPRIX.TXT\n", 2922, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"},
        {"blanks, sign and text after numbers", "  2922 loops\r\n  800\r\n+30cpm\r\n\t4\r\n-2\r\n3x\r\n+\r\nmy file.txt \r\n",
         2922, 800, 30, 4, -2, 3, 0, "my file.txt "},
        {"silence and odd tones", "-77\r\n-1\r\n75\r\n5\r\n5\r\n0\r\n1\r\nA\r\n", -77, -1, 75, 5, 5, 0, 1, "A"},
        {"tone outside 400..2000 kept", "2922\r\n3000\r\n", 2922, 3000, 0, 0, 0, 0, 0, ""},
        {"lines missing after line 2", "2922\r\n700\r\n90\r\n", 2922, 700, 90, 0, 0, 0, 0, ""},
        {"byte 26 ends the text", "2922\r\n600\r\n\x1a" "90\r\n", 2922, 600, 0, 0, 0, 0, 0, ""},
        {"numbers wrap at their widths", "4294967297\r\n65536\r\n65611\r\n", 1, 0, 75, 0, 0, 0, 0, ""},
        {"an over-long line 1 does not shift the others",
         "2922" + std::string(200, ' ') + "\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nT.TXT\r\n", 2922, 800, 75, 5, 5, 0, 1,
         "T.TXT"},
        {"an over-long line 2 does not shift the others",
         "2922\r\n801" + std::string(100, 'x') + "\r\n75\r\n5\r\n5\r\n0\r\n1\r\nT.TXT\r\n", 2922, 801, 75, 5, 5, 0, 1,
         "T.TXT"},
        {"line 8 keeps its first 98 characters", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n1\r\n" + long_name + "\r\n", 1, 2, 3, 4, 5,
         0, 1, long_name.substr(0, 98)},
        {"line 8 ends at a NUL", "1\r\n2\r\n3\r\n4\r\n5\r\n0\r\n1\r\nAB" + std::string(1, '\0') + "CD\r\n", 1, 2, 3, 4,
         5, 0, 1, "AB"},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        fake.set_unit_time(0, 2000000);  // should a calibration wrongly run, it ends at once
        folder.write("TAPRIX.PAR", c.bytes);
        load_settings();
        SCOPED_TRACE(c.what);
        // The name is shown in small letters whatever the file is called on disk.
        EXPECT_EQ(fake.transcript(), "Reading [taprix.par]\n");
        EXPECT_EQ(settings.calibration, c.calibration);
        EXPECT_EQ(settings.tone_hz, c.tone);
        EXPECT_EQ(settings.speed_cpm, c.speed == 0 ? 75 : c.speed);  // a stored 0 stands for the default
        EXPECT_EQ(settings.block_chars, c.block_chars);
        EXPECT_EQ(settings.block_count, c.block_count);
        EXPECT_EQ(settings.char_kind, c.kind);
        EXPECT_EQ(settings.text_repeat, c.repeat);
        EXPECT_EQ(settings.text_file_name, c.name);
        // The division drops the fraction towards zero: 2922 / 75 is 38, and -77 / 75 is -1. The
        // speed has to be put right from 0 to 75 before it, or it would divide by zero.
        EXPECT_EQ(settings.unit_count, c.calibration / settings.speed_cpm);
        // Only a missing file leads to a calibration. An empty file or a negative number is taken
        // as it is, even though the calibration is then 0 or below.
        EXPECT_TRUE(fake.events().empty()) << "no calibration was run";
    }
}

TEST_F(StateFiles, SettingsFileIsFoundWithoutRegardToCaseAndKeepsItsSpelling) {
    folder.write("taprix.par", "1500\r\n");
    {
        testing::FakePlatform fake;
        load_settings();
        EXPECT_EQ(settings.calibration, 1500);
        // 1500 / 75, the speed being the default because the file has one line.
        EXPECT_EQ(settings.unit_count, 20);
        settings.calibration = 2922;
        save_settings();
    }
    // One name only: the save went to the file that was found and made no second one in capitals.
    // The eight lines below also show that a save fills in what the short file lacked.
    EXPECT_EQ(folder.file_names(), std::vector<std::string>{"taprix.par"});
    EXPECT_EQ(folder.read("taprix.par"), DefaultPar);
}

TEST_F(StateFiles, MissingSettingsFileCalibrates) {
    testing::FakePlatform fake;
    // Each count of the delay loop takes 2 ms of virtual time, long enough for one trial to settle
    // the calibration.
    fake.set_unit_time(0, 2000000);  // the first trial lasts 154 s
    settings.speed_cpm = 75;
    load_settings();
    EXPECT_EQ(fake.transcript(), "Wait a moment, please.\n");
    EXPECT_EQ(settings.calibration, 2922);
    EXPECT_EQ(settings.unit_count, 38);
    EXPECT_FALSE(fake.beeper_events().empty());  // the calibration text was really sounded
    // Calibration sounds the beeper but leaves the keying lines of the printer port alone.
    EXPECT_TRUE(fake.printer_events().empty());
}

TEST_F(StateFiles, SettingsRoundTripByteExact) {
    {
        testing::FakePlatform fake;
        settings.calibration = 2922;
        save_settings();
        EXPECT_EQ(fake.transcript(), "Saving [taprix.par]\n");
    }
    EXPECT_EQ(folder.read("TAPRIX.PAR"), DefaultPar);
    {
        testing::FakePlatform fake;
        // Negative numbers and both ends of the 16-bit range, 32767 and -32768, so that a lost
        // sign or a narrower type would show in the saved text.
        settings.calibration = -123456789;
        settings.tone_hz = -1;
        settings.speed_cpm = 32767;
        settings.block_chars = -32768;
        settings.block_count = 10;
        settings.char_kind = 4;
        settings.text_repeat = 3;
        settings.text_file_name = "my text.txt";
        save_settings();
    }
    const std::string saved = "-123456789\r\n-1\r\n32767\r\n-32768\r\n10\r\n4\r\n3\r\nmy text.txt\r\n";
    EXPECT_EQ(folder.read("TAPRIX.PAR"), saved);
    testing::FakePlatform fake;
    load_settings();
    EXPECT_EQ(settings.calibration, -123456789);
    EXPECT_EQ(settings.tone_hz, -1);
    EXPECT_EQ(settings.speed_cpm, 32767);
    EXPECT_EQ(settings.block_chars, -32768);
    EXPECT_EQ(settings.block_count, 10);
    EXPECT_EQ(settings.char_kind, 4);
    EXPECT_EQ(settings.text_repeat, 3);
    EXPECT_EQ(settings.text_file_name, "my text.txt");
    save_settings();
    EXPECT_EQ(folder.read("TAPRIX.PAR"), saved);
    // An empty name still writes its line end, so the file keeps its eight lines.
    settings.text_file_name = "";
    save_settings();
    EXPECT_EQ(folder.read("TAPRIX.PAR"), "-123456789\r\n-1\r\n32767\r\n-32768\r\n10\r\n4\r\n3\r\n\r\n");
}

// The file is a 16-bit count, then 50 miss counts of 16 bits, then 50 characters: 2 + 100 + 50 =
// 152 bytes. All 50 places are written whatever the count says, which is why entry 49 is looked at
// although the count is 3. The -2 and the character 0xFF would show a sign handled wrongly on the
// way.
TEST_F(StateFiles, WeakCharListRoundTripByteExact) {
    std::string expected = int16_le(3);
    for (int i = 0; i < WeakCharCapacity; ++i) expected += int16_le(static_cast<int16_t>(i == 1 ? -2 : 300 * i));
    for (int i = 0; i < WeakCharCapacity; ++i) expected += static_cast<char>(i < 3 ? "Q?\xff"[i] : 0);
    ASSERT_EQ(expected.size(), 152u);
    {
        testing::FakePlatform fake;
        weak_chars.count = 3;
        for (int i = 0; i < WeakCharCapacity; ++i) weak_chars.miss_counts[i] = static_cast<int16_t>(i == 1 ? -2 : 300 * i);
        weak_chars.chars[0] = 'Q';
        weak_chars.chars[1] = '?';
        weak_chars.chars[2] = '\xff';
        save_weak_char_list();
        EXPECT_EQ(fake.transcript(), "Saving [taprix.nig]\n");
    }
    EXPECT_EQ(folder.read("TAPRIX.NIG"), expected);
    testing::FakePlatform fake;
    load_weak_char_list();
    EXPECT_EQ(fake.transcript(), "Reading [taprix.nig]\n");
    EXPECT_EQ(weak_chars.count, 3);
    EXPECT_EQ(weak_chars.miss_counts[1], -2);
    EXPECT_EQ(weak_chars.miss_counts[49], 300 * 49);
    EXPECT_EQ(weak_chars.chars[2], '\xff');
    // One place past the 50 characters the file holds, so it does not come from the file and has
    // to be zero after the load.
    EXPECT_EQ(weak_chars.chars[50], '\0');
    save_weak_char_list();
    EXPECT_EQ(folder.read("TAPRIX.NIG"), expected);
}

// A file that ends early leaves zeros, also inside a number: the single byte 05 is read as the low
// half of a count and gives 5. The count is held within 0 to 50, so that loops over the list stay
// inside it. In the longer file the K lies at byte 2 + 2 + 98 = 102, the first character, and what
// follows byte 152 is ignored.
TEST_F(StateFiles, WeakCharListShortFilesAndCountsOutOfRange) {
    const struct {
        const char* what;
        std::string bytes;
        int16_t count, first_miss, second_miss;
        char first_char;
    } cases[] = {
        {"empty", "", 0, 0, 0, '\0'},
        {"one byte", "\x05", 5, 0, 0, '\0'},
        {"count and a byte and a half", int16_le(2) + int16_le(7) + "\x01", 2, 7, 1, '\0'},
        {"count 51 is held to 50", int16_le(51) + std::string(150, '\0'), 50, 0, 0, '\0'},
        {"count -3 is held to 0", int16_le(-3), 0, 0, 0, '\0'},
        {"count 32767 is held to 50", int16_le(32767), 50, 0, 0, '\0'},
        {"longer file: its first 152 bytes",
         int16_le(1) + int16_le(9) + std::string(98, '\0') + "K" + std::string(49, '\0') + "tail", 1, 9, 0, 'K'},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        folder.write("TAPRIX.NIG", c.bytes);
        load_weak_char_list();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(weak_chars.count, c.count);
        EXPECT_EQ(weak_chars.miss_counts[0], c.first_miss);
        EXPECT_EQ(weak_chars.miss_counts[1], c.second_miss);
        EXPECT_EQ(weak_chars.chars[0], c.first_char);
    }
    std::filesystem::remove(folder.path() / "TAPRIX.NIG");
    testing::FakePlatform fake;
    // Old contents put in place first, so that clearing them is seen. A missing file is no error:
    // nothing is shown, and the count and miss counts go to 0.
    weak_chars.count = 4;
    weak_chars.miss_counts[3] = 8;
    weak_chars.chars[3] = 'X';
    load_weak_char_list();
    EXPECT_EQ(fake.transcript(), "");
    EXPECT_EQ(weak_chars.count, 0);
    EXPECT_EQ(weak_chars.miss_counts[3], 0);
    EXPECT_EQ(weak_chars.chars[3], 'X');  // the characters stay as they are
}

// The file holds 3000 flags of 16 bits, 6000 bytes in all. The flags repeat 1, 2, 0, -1, because a
// word counts as used only when its flag is exactly 1; other values are kept and saved again
// unchanged.
TEST_F(StateFiles, WordCheckFlagsRoundTripAndUsedCount) {
    std::string expected;
    for (int i = 0; i < WordTableSize; ++i) expected += int16_le(static_cast<int16_t>(i % 4 == 0 ? 1 : i % 4 == 1 ? 2 : i % 4 == 2 ? 0 : -1));
    {
        testing::FakePlatform fake;
        for (int i = 0; i < WordTableSize; ++i) word_flags.used[i] = static_cast<int16_t>(i % 4 == 0 ? 1 : i % 4 == 1 ? 2 : i % 4 == 2 ? 0 : -1);
        word_flags.used[2999] = 256;  // high byte only: not 1
        save_word_check_flags();
        // This save puts an empty line before its message; the two other saves do not.
        EXPECT_EQ(fake.transcript(), "\nSaving [taprix.chk]\n");
    }
    // Flag 2999 begins at byte 2 x 2999 = 5998. The pattern gave it -1, and the record above was
    // changed to 256 in the same way.
    expected.replace(5998, 2, int16_le(256));
    ASSERT_EQ(expected.size(), 6000u);
    EXPECT_EQ(folder.read("TAPRIX.CHK"), expected);
    testing::FakePlatform fake;
    load_word_check_flags();
    EXPECT_EQ(fake.transcript(), "Reading [taprix.chk]\n");
    // One flag in four is 1, so 3000 / 4 = 750. The count is not in the file; loading works it out
    // from the flags.
    EXPECT_EQ(word_flags.used_count, 750);
    EXPECT_EQ(word_flags.used[1], 2);
    EXPECT_EQ(word_flags.used[3], -1);
    EXPECT_EQ(word_flags.used[2999], 256);
    save_word_check_flags();
    EXPECT_EQ(folder.read("TAPRIX.CHK"), expected);
}

TEST_F(StateFiles, WordCheckFlagsShortAndMissingFiles) {
    {
        testing::FakePlatform fake;
        // Four whole flags and one odd byte. That byte becomes the low half of the fifth flag,
        // whose high half stays 0, so it reads as 1 and is counted.
        folder.write("TAPRIX.CHK", int16_le(1) + int16_le(2) + int16_le(0) + int16_le(1) + "\x01");
        load_word_check_flags();
        EXPECT_EQ(word_flags.used_count, 3);  // flags 1, 2, 0, 1 and a half flag read as 1
        EXPECT_EQ(word_flags.used[4], 1);
        EXPECT_EQ(word_flags.used[5], 0);
    }
    std::filesystem::remove(folder.path() / "TAPRIX.CHK");
    testing::FakePlatform fake;
    word_flags.used[7] = 1;
    word_flags.used_count = 1;
    // With no file, both the flags and their count must be cleared; a count left at 1 would no
    // longer match the flags.
    load_word_check_flags();
    EXPECT_EQ(fake.transcript(), "");
    EXPECT_EQ(word_flags.used[7], 0);
    EXPECT_EQ(word_flags.used_count, 0);
}

// A save must not touch the old file until the new one is complete, so at whatever step it fails
// the old text is still there. "Saving" is shown once the new file could be created, which is why
// the first row has the failure message alone.
TEST_F(StateFiles, AFailedSaveSaysSoAndLeavesTheOldFileAsItWas) {
    const struct {
        const char* what;
        FileFaults faults;
        const char* shown;
    } cases[] = {
        {"cannot create", {true, -1, false}, "ファイルが書き込めません\n"},
        {"write fails", {false, 0, false}, "Saving [taprix.par]\nファイルが書き込めません\n"},
        {"sync or rename fails", {false, -1, true}, "Saving [taprix.par]\nファイルが書き込めません\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write("TAPRIX.PAR", "old\r\n");
        testing::FakePlatform fake;
        settings.calibration = 2922;
        set_file_faults(c.faults);
        save_settings();
        // Taken off before the results are looked at, so that the fault meets save_settings and
        // nothing else.
        set_file_faults(FileFaults{});
        EXPECT_EQ(fake.transcript(), c.shown);
        EXPECT_EQ(folder.read("TAPRIX.PAR"), "old\r\n");
        EXPECT_EQ(folder.file_names(), std::vector<std::string>{"TAPRIX.PAR"});  // no temporary file left
    }
}

// The three saves stand alone: the one in the middle fails and the next still writes its file. The
// failed one shows no "Saving" line, just as when a file cannot be created.
TEST_F(StateFiles, AFolderInThePlaceOfAFileIsNotReplacedAndTheNextFileIsStillSaved) {
    std::filesystem::create_directory(folder.path() / "TAPRIX.NIG");  // no state file: never replaced
    testing::FakePlatform fake;
    save_word_check_flags();
    save_weak_char_list();
    save_settings();
    EXPECT_EQ(fake.transcript(), "\nSaving [taprix.chk]\nファイルが書き込めません\nSaving [taprix.par]\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "TAPRIX.NIG"));
    EXPECT_EQ(folder.read("TAPRIX.CHK").size(), 6000u);
    EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.CHK", "TAPRIX.NIG", "TAPRIX.PAR"}));
}

}  // namespace taprix

namespace taprix {

// Three starts in one folder. At the first there is no state file, so the program calibrates and
// saves all three on quitting; the second changes the speed, and the third must find that change.
TEST(StateFilesFlow, FirstStartCalibratesSavesAndTheNextStartReadsThem) {
    testing::TempFolder folder;
    folder.write("TAPRIX.DT", std::string(40, '\0'));
    {
        testing::FakePlatform fake;
        fake.set_unit_time(0, 2000000);  // the first calibration trial lasts 154 s
        fake.type("9");
        fake.run_program();
        const std::string& shown = fake.transcript();
        EXPECT_NE(shown.find("Wait a moment, please.\n"), std::string::npos);
        // With no state file present, none is announced as read.
        EXPECT_EQ(shown.find("Reading ["), std::string::npos);
        EXPECT_NE(shown.find("9\n\nSaving [taprix.chk]\nSaving [taprix.nig]\nSaving [taprix.par]\n\nプログラム正常終了\n"),
                  std::string::npos);
        // The calibration sounds before the tone is programmed; the printer lines stay 0.
        const auto& events = fake.events();
        const auto first_divisor = std::find_if(events.begin(), events.end(), [](const testing::KeyEvent& e) {
            return e.kind == testing::KeyEvent::divisor;
        });
        // An ASSERT, because the lines below read through the iterator and must not do so at the
        // end of the list.
        ASSERT_NE(first_divisor, events.end());
        EXPECT_EQ(first_divisor->value, 2496);
        // Each element is one on and one off, so 140 elements make 280 events. A second trial
        // would give more.
        EXPECT_EQ(fake.beeper_events().size(), 280u);  // one trial of 140 elements
        EXPECT_LT(fake.beeper_events().front().units, first_divisor->units);
        for (const auto& e : fake.printer_events()) EXPECT_EQ(e.value, 0);
    }
    EXPECT_EQ(folder.read("TAPRIX.PAR"), "2922\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
    // Nothing was practised, so both lists are saved at full size with zeros only.
    EXPECT_EQ(folder.read("TAPRIX.NIG"), std::string(152, '\0'));
    EXPECT_EQ(folder.read("TAPRIX.CHK"), std::string(6000, '\0'));
    {
        testing::FakePlatform fake;
        fake.type("81100\r\r9");  // speed 100 in the parameter menu, then quit
        fake.run_program();
        // Position 0: the screen is cleared first and the three reads follow at once. They run in
        // the opposite order to the saves on quitting.
        EXPECT_EQ(fake.transcript().find("\x1b[2J\x1b[HReading [taprix.par]\nReading [taprix.nig]\nReading [taprix.chk]\n"),
                  0u);
        EXPECT_EQ(fake.transcript().find("Wait a moment"), std::string::npos);
        EXPECT_NE(fake.transcript().find("8 .... 各種パラメータ変更(75CPM 800Hz PrtOff)"), std::string::npos);
        EXPECT_TRUE(fake.beeper_events().empty()) << "no calibration was sounded";
        // The calibration stays at 2922 and the unit is worked out anew for the new speed: 2922 /
        // 100 is 29.
        EXPECT_EQ(settings.unit_count, 29);
    }
    // Only the third line differs from the first save, 100 in place of 75.
    EXPECT_EQ(folder.read("TAPRIX.PAR"), "2922\r\n800\r\n100\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    EXPECT_EQ(settings.speed_cpm, 100);
    EXPECT_NE(fake.transcript().find("8 .... 各種パラメータ変更(100CPM 800Hz PrtOff)"), std::string::npos);
}

}  // namespace taprix
