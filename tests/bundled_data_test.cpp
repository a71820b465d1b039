// The data shipped in data/ must pass the program's own loaders, so that a new
// learner's first run works with every drill.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records.h"
#include "drills/text/practice_text.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "engine/morse_table.h"
#include "shell/state_files.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

std::vector<std::string> records(const std::string& bytes) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(bytes.substr(start, end - start));
    return words;
}

bool all_morse(const std::string& text) {
    for (const char c : text)
        if (c != ' ' && !in_morse_charset(c)) return false;
    return true;
}

class BundledData : public ::testing::Test {
protected:
    void SetUp() override { testing::copy_bundled_data(folder.path()); }
    testing::TempFolder folder;
    testing::FakePlatform fake;
};

}  // namespace

TEST_F(BundledData, WordListLoadsWithWordsThatSound) {
    load_word_index();
    EXPECT_GE(word_index.word_count, 30);
    EXPECT_LE(word_index.word_count, 2999);
    const std::string bytes = folder.read("TAPRIX.DT");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');  // nothing after the last word
    const auto words = records(bytes);
    EXPECT_EQ(static_cast<int>(words.size()), word_index.word_count);
    for (const auto& word : words) {
        EXPECT_FALSE(word.empty());
        EXPECT_LE(word.size(), WordCapacity - 1) << word;
        EXPECT_TRUE(all_morse(word) && word.find(' ') == std::string::npos) << word;
    }
}

TEST_F(BundledData, PracticeTextPassesTheCheck) {
    EXPECT_EQ(check_practice_text("TAPRIX.TXT"), 0);
    EXPECT_EQ(fake.transcript(), "");
    index_practice_text("TAPRIX.TXT");
    EXPECT_GE(text_lines.line_count, 2);
    const std::string text = folder.read("TAPRIX.TXT");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        ASSERT_EQ(text[at - 1], '\r') << "LF without CR at " << at;
}

TEST_F(BundledData, EveryLengthHasItsWordFile) {
    for (int16_t length = 1; length <= 14; ++length) {
        const std::string name = length_file_name(length);
        ASSERT_TRUE(folder.exists(name)) << name;  // as the drill spells it
        load_length_words(name);
        EXPECT_GT(text_lines.line_count, 0) << name;
        const auto words = records(folder.read(name));
        EXPECT_EQ(static_cast<int>(words.size()), text_lines.line_count) << name;
        for (const auto& word : words) {
            EXPECT_EQ(word.size(), static_cast<std::size_t>(length)) << name << ": " << word;
            EXPECT_TRUE(all_morse(word) && word.find(' ') == std::string::npos) << word;
        }
    }
}

// A folder filled from data/ starts at once at the exact speed: the bundled
// settings are the defaults and the calibration whose unit, on the paced loop
// (calibration / CPM x 125 us), is 3000 / (514 x CPM) s to within its 125 us
// step, in the very bytes the program's own save writes.
TEST_F(BundledData, SettingsGiveTheExactUnitInTheFormTheProgramWrites) {
    const std::string bundled = folder.read("TAPRIX.PAR");
    load_settings();
    EXPECT_EQ(fake.transcript(), "Reading [taprix.par]\n");
    EXPECT_TRUE(fake.events().empty()) << "no calibration was run";
    EXPECT_EQ(settings.calibration, 46693);
    EXPECT_EQ(settings.unit_count, 622);  // 77.75 ms at 75 CPM, where the exact unit is 77.82 ms

    settings = Settings{};
    set_default_parameters();
    settings.calibration = 46693;
    std::filesystem::remove(folder.path() / "TAPRIX.PAR");
    save_settings();
    EXPECT_EQ(folder.read("TAPRIX.PAR"), bundled);

    // Every speed the parameter menu takes.
    for (int32_t cpm = 10; cpm <= 32767; ++cpm) {
        const double unit_us = (46693 / cpm) * 125.0;
        const double exact_us = 3000.0 / (514.0 * cpm) * 1e6;
        ASSERT_LT(std::abs(unit_us - exact_us), 125.0) << cpm << " CPM";
    }
}

TEST_F(BundledData, EveryWordAndTextDrillRunsFromTheMainMenu) {
    folder.write("TAPRIX.PAR", "2922\r\n");  // no calibration run in the test
    fake.type("2" "10\r" "n" "q");            // pseudo-English: one text
    fake.type("4" "1q" "2q" "\r");           // text file drill: one line in order, one at random
    fake.type("6" "3q" "\r");                // word image: one word
    fake.type("7" "5\r" "3\r" "y" "q");       // word length: one framed text
    fake.type("9");
    fake.run_program();
    const std::string& out = fake.transcript();
    EXPECT_NE(out.find("/2999)\n"), std::string::npos);
    EXPECT_NE(out.find("現在のデータ数 "), std::string::npos);
    EXPECT_NE(out.find("\n\n[ THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 ]"), std::string::npos);
    EXPECT_NE(out.find("\x1b[20;1H[ "), std::string::npos);
    EXPECT_NE(out.find("\n\n[ HR HR = "), std::string::npos);
    EXPECT_NE(out.find("プログラム正常終了"), std::string::npos);
}

}  // namespace taprix
