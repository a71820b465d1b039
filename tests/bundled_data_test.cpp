// The data shipped in data/ must pass the program's own loaders, so that a new
// learner's first run works with every drill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drills/text/practice_text.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "engine/morse_table.h"
#include "shell/records.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

std::filesystem::path data_folder() {
    if (const char* source = std::getenv("TAPRIX_SOURCE_DIR")) return std::filesystem::path(source) / "data";
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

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
    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(data_folder()))
            std::filesystem::copy_file(entry.path(), folder.path() / entry.path().filename());
    }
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

}  // namespace taprix
