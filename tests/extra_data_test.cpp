// The extra word lists and practice texts of data/extra/ must pass the
// program's own loaders once a learner copies them into a practice folder:
// a word list as TAPRIX.DT, a text as the practice text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/records.h"
#include "drills/text/practice_text.h"
#include "drills/word/word_index.h"
#include "engine/morse_table.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

std::string extra_file(const std::string& name) {
    const std::filesystem::path path = testing::bundled_data_folder() / "extra" / name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    return testing::read_file(path);
}

class ExtraData : public ::testing::Test {
protected:
    testing::TempFolder folder;
    testing::FakePlatform fake;
};

}  // namespace

TEST_F(ExtraData, WordListsLoadAsTheWordDataFile) {
    for (const char* name : {"HAMWORDS.DT", "CALLS.DT"}) {
        SCOPED_TRACE(name);
        const std::string bytes = extra_file(name);
        folder.write("TAPRIX.DT", bytes);
        load_word_index();  // ends the program, and so the test, when refused
        EXPECT_GE(word_index.word_count, 30);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\0') << "bytes after the last NUL are no word";
        std::string word;
        for (char c : bytes) {
            if (c != '\0') {
                EXPECT_TRUE(in_morse_charset(c)) << "in " << word << c;
                word += c;
                continue;
            }
            EXPECT_FALSE(word.empty());
            EXPECT_LE(word.size(), WordCapacity - 1) << word;
            word.clear();
        }
    }
}

TEST_F(ExtraData, PracticeTextsPassTheCheck) {
    for (const char* name : {"QSO.TXT", "CONTEST.TXT"}) {
        SCOPED_TRACE(name);
        const std::string text = extra_file(name);
        folder.write(name, text);
        EXPECT_EQ(check_practice_text(name), 0);
        EXPECT_EQ(fake.transcript(), "");
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
            ASSERT_EQ(text[at - 1], '\r') << "LF without CR at " << at;
    }
}

}  // namespace taprix
