// taprix-koch: a practice folder for a Koch lesson, read back by the
// program's own loaders, and never a file of the learner's overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "companions/koch/koch_command.h"
#include "companions/koch/koch_folder.h"
#include "companions/koch/koch_lesson.h"
#include "core/records.h"
#include "drills/text/practice_text.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "engine/morse_table.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

using namespace std::string_literals;

int koch(const std::vector<std::string>& arguments) {
    KochJob job;
    bool help = false;
    std::string problem;
    const bool parsed = parse_koch_arguments(arguments, job, help, problem);
    EXPECT_TRUE(parsed) << problem;
    return parsed ? run_koch(job) : -1;
}

// The lines the text file drill sent, from its bracketed answers.
std::vector<std::string> sent_lines(const std::string& transcript) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = transcript.find("\n\n[ ", at)) != std::string::npos;) {
        at += 4;
        lines.push_back(transcript.substr(at, transcript.find(" ]", at) - at));
    }
    return lines;
}

}  // namespace

TEST(Koch, TheOrderIsLcwosAsItPublishesIt) {
    // Written again by hand from LCWO's course page.
    const std::string lcwo = "K M U R E S N A P T L W I . J Z = F O Y , V G 5 / Q 9 2 H 3 8 B ? 4 7 C 1 D 6 0 X";
    std::string order;
    std::string problem;
    ASSERT_TRUE(parse_koch_order(lcwo, order, problem)) << problem;
    EXPECT_EQ(order, KochOrder);
    EXPECT_EQ(KochOrder.size(), 41u);
    for (const char c : KochOrder) EXPECT_TRUE(in_morse_charset(c)) << c;
}

TEST(Koch, ALearnersOwnOrder) {
    std::string order;
    std::string problem;
    EXPECT_TRUE(parse_koch_order("e t\r\ni a\tn m", order, problem)) << problem;
    EXPECT_EQ(order, "ETIANM");
    for (const char* refused : {"E", "", "E T E", "E * X", "E T #", "E T \x1b"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse_koch_order(refused, order, problem));
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }

    testing::TempFolder folder;
    folder.write("mine.txt", "E T I A N M\r\n");
    KochJob job;
    bool help = false;
    EXPECT_TRUE(parse_koch_arguments({"--order", "mine.txt", "6", "lesson"}, job, help, problem)) << problem;
    EXPECT_EQ(job.order, "ETIANM");
    EXPECT_EQ(job.lesson, 6);
    EXPECT_EQ(job.folder, "lesson");
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {}, {"1"}, {"42"}, {"two"}, {"2", "a", "b"}, {"--order", "mine.txt", "7"}, {"--order", "none.txt", "2"},
             {"--seed"}, {"--fast", "2"}}) {
        EXPECT_FALSE(parse_koch_arguments(refused, job, help, problem));
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
}

TEST(Koch, LessonTwoThenMenuFourDrillsKAndM) {
    testing::TempFolder folder;
    ASSERT_EQ(koch({"--seed", "7", "2", "practice"}), 0);
    std::filesystem::current_path(folder.path() / "practice");
    testing::FakePlatform fake;
    // The program's own loaders take the text, and its drill sounds it.
    ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
    folder.write("practice/TAPRIX.PAR", "46693\r\n");  // so that the start needs no measuring
    fake.type("41");     // the text file drill, in order
    fake.type("aaaaq");  // five lines, then back
    fake.type("\r9");
    fake.run_program();
    const auto lines = sent_lines(fake.transcript());
    ASSERT_EQ(lines.size(), 5u);
    std::map<char, int> counts;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), 29u) << line;
        for (const char c : line) ++counts[c];
    }
    EXPECT_EQ(counts.size(), 3u);  // K, M and the blank
    EXPECT_GT(counts['M'], counts['K']);
    std::filesystem::current_path(folder.path());
}

TEST(Koch, TheNewestCharacterIsDrawnMoreOften) {
    std::mt19937 random(1985);
    for (const std::string& characters : {"KM"s, "KMURE"s, "KMURESNAPTL"s, std::string(KochOrder)}) {
        SCOPED_TRACE(characters);
        const std::string text = koch_practice_text(characters, random);
        std::map<char, int> counts;
        int all = 0;
        for (const char c : text)
            if (c != ' ' && c != '\r' && c != '\n') {
                ++counts[c];
                ++all;
            }
        EXPECT_EQ(all, KochTextLines * KochGroupsPerLine * KochGroupLength);
        EXPECT_EQ(counts.size(), characters.size());
        const double share = std::max(2.0 / (static_cast<double>(characters.size()) + 1), 0.25);
        EXPECT_NEAR(counts[characters.back()] / static_cast<double>(all), share, 0.02);
    }
}

TEST(Koch, TheWordListsOfALessonAreReadByTheProgramsLoaders) {
    testing::TempFolder folder;
    ASSERT_EQ(koch({"12", "."}), 0);
    const std::string characters = std::string(KochOrder.substr(0, 12));
    testing::FakePlatform fake;
    ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
    load_word_index();
    ASSERT_GE(word_index.word_count, MinimumWords);
    InputFile words;
    ASSERT_TRUE(words.open("TAPRIX.DT", FileMode::binary));
    for (int k = 0; k < word_index.word_count; ++k) {
        std::string word;
        read_word(words, word_index.word_offsets[static_cast<std::size_t>(k)], word);
        ASSERT_FALSE(word.empty());
        EXPECT_EQ(word.find_first_not_of(characters), std::string::npos) << word;
    }
    for (int16_t length = 1; length <= 14; ++length) {
        load_length_words(length_file_name(length));
        InputFile file;
        ASSERT_TRUE(file.open(length_file_name(length), FileMode::binary));
        for (int k = 0; k < text_lines.line_count; ++k) {
            std::string word;
            read_word(file, text_lines.line_offsets[static_cast<std::size_t>(k)], word);
            EXPECT_EQ(word.size(), static_cast<std::size_t>(length)) << word;
            EXPECT_EQ(word.find_first_not_of(characters), std::string::npos) << word;
        }
    }
}

TEST(Koch, NoFileOfTheLearnersIsEverOverwritten) {
    testing::TempFolder folder;
    testing::copy_bundled_data(folder.path());
    const auto bundled = testing::folder_contents(folder.path());
    // The bundled copies, untouched, are replaced.
    ASSERT_EQ(koch({"12"}), 0);
    EXPECT_NE(folder.read("TAPRIX.TXT"), bundled.at("TAPRIX.TXT"));
    EXPECT_NE(folder.read("TAPRIX.DT"), bundled.at("TAPRIX.DT"));
    EXPECT_TRUE(folder.exists(KochSideFile));
    // Its own files, untouched, are replaced at the next lesson; one the
    // learner changed is kept, and so is one the learner put there.
    folder.write("TAPRIX.DT", "MY\0WORDS\0"s);
    std::filesystem::remove(folder.path() / "taprixdt.5");
    folder.write("taprixdt.5", "HELLO\0"s);
    const std::string text_before = folder.read("TAPRIX.TXT");
    ASSERT_EQ(koch({"13"}), 0);
    EXPECT_NE(folder.read("TAPRIX.TXT"), text_before);
    EXPECT_EQ(folder.read("TAPRIX.DT"), "MY\0WORDS\0"s);
    EXPECT_EQ(folder.read("taprixdt.5"), "HELLO\0"s);
    EXPECT_NE(folder.read("taprixdt.6"), bundled.at("taprixdt.6"));
    // Back to an early lesson: its own word lists give way to the bundled ones.
    ASSERT_EQ(koch({"3"}), 0);
    EXPECT_EQ(folder.read("taprixdt.6"), bundled.at("taprixdt.6"));
    EXPECT_EQ(folder.read("TAPRIX.DT"), "MY\0WORDS\0"s);
    // A practice text of the learner's own (in any case of its name): nothing
    // at all is written, and the command says it did not do its work.
    std::filesystem::remove(folder.path() / "TAPRIX.TXT");
    folder.write("taprix.txt", "MY OWN TEXT\r\nSECOND LINE\r\n");
    const auto before = testing::folder_contents(folder.path());
    EXPECT_EQ(koch({"20"}), 1);
    EXPECT_EQ(testing::folder_contents(folder.path()), before);
}

TEST(Koch, TheFolderOfTheBundledDataIsNoPracticeFolder) {
    testing::TempFolder folder;
    const auto bundled = testing::bundled_data_folder();
    const std::string text = testing::read_file(bundled / "TAPRIX.TXT");
    EXPECT_EQ(koch({"5", bundled.string()}), 1);
    EXPECT_EQ(testing::read_file(bundled / "TAPRIX.TXT"), text);
    EXPECT_FALSE(std::filesystem::exists(bundled / KochSideFile));
}

}  // namespace taprix
