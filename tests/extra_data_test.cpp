// The extra word lists and practice texts of data/extra/ must be files the
// program accepts as TAPRIX.DT and as a practice text, with every character
// one that has a Morse code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/morse_table.h"

namespace {

std::string extra_file(const std::string& name) {
    // The source tree is where this file was compiled from, unless told.
    const char* source = std::getenv("TAPRIX_SOURCE_DIR");
    const std::filesystem::path root =
        source ? std::filesystem::path(source)
               : std::filesystem::path(__FILE__).parent_path().parent_path();
    std::ifstream in(root / "data" / "extra" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExtraData, WordListsAreNulEndedMorseWords) {
    for (const char* name : {"HAMWORDS.DT", "CALLS.DT"}) {
        SCOPED_TRACE(name);
        const std::string bytes = extra_file(name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\0') << "bytes after the last NUL are no word";
        std::vector<std::string> words;
        std::string word;
        for (char c : bytes) {
            if (c == '\0') {
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        EXPECT_GE(words.size(), 30u);
        EXPECT_LE(words.size(), 2999u);
        for (const std::string& w : words) {
            EXPECT_FALSE(w.empty());
            EXPECT_LE(w.size(), 49u) << w;
            for (char c : w) EXPECT_TRUE(taprix::in_morse_charset(c)) << w;
        }
    }
}

TEST(ExtraData, PracticeTextsHaveCrLfLinesOfMorseCharacters) {
    for (const char* name : {"QSO.TXT", "CONTEST.TXT"}) {
        SCOPED_TRACE(name);
        const std::string bytes = extra_file(name);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
        int lines = 0;
        std::string::size_type start = 0;
        while (start < bytes.size()) {
            const auto end = bytes.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = bytes.substr(start, end - start);
            EXPECT_LE(line.size(), 500u) << line;
            for (char c : line)
                EXPECT_TRUE(c == ' ' || taprix::in_morse_charset(c)) << line;
            ++lines;
            start = end + 2;
        }
        EXPECT_GE(lines, 2);
        EXPECT_LE(lines, 2999);
    }
}

}  // namespace
