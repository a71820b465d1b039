/*
 * Runs the word image drill with scripted keys and records what stands on row 13 as tones start.
 * The WordImage fixture writes and loads a word file, then installs a sound output that fills the
 * rows and units vectors the tests read. Keys must be typed before the drill is called; when it
 * asks for one more, testing::ScriptExhausted is thrown, which lets two tests look at a paused
 * screen.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/records.h"
#include "drills/word/word_image.h"
#include "drills/word/word_index.h"
#include "engine/sender.h"
#include "platform/backend.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// A beeper that looks at row 13 whenever a tone starts: what the learner sees
// while each character sounds.
class RowAtEachTone final : public SoundOutput {
public:
    RowAtEachTone(const testing::FakePlatform& fake, std::vector<std::string>& rows, std::vector<int64_t>& units)
        : fake_(fake), rows_(rows), units_(units) {}
    void on(int64_t) override {
        const std::string row = fake_.screen_row(13);
        // Only a changed row is kept, so a character of several tones gives one entry, timed at
        // its first tone. A doubled letter in mode 1 would leave the row unchanged and count once.
        if (rows_.empty() || rows_.back() != row) {
            rows_.push_back(row);
            units_.push_back(fake_.units());
        }
    }
    void off(int64_t) override {}
    void set_divisor(uint16_t, int64_t) override {}

private:
    const testing::FakePlatform& fake_;
    std::vector<std::string>& rows_;
    std::vector<int64_t>& units_;
};

class WordImage : public ::testing::Test {
protected:
    void use_words(const std::string& word) {
        std::string bytes;
        // Thirty is the smallest count load_word_index accepts, and equal copies make the drawn
        // word certain whatever index comes up.
        for (int k = 0; k < 30; ++k) bytes += word + '\0';
        folder.write("TAPRIX.DT", bytes);
        load_word_index();
        install_sound(std::make_unique<RowAtEachTone>(fake, rows, units));
        // Loading prints a wait message, which must not mix with the drill's output.
        fake.clear_transcript();
    }
    testing::TempFolder folder;
    testing::FakePlatform fake;
    std::vector<std::string> rows;
    std::vector<int64_t> units;
};

const std::string Column30(29, ' ');

}  // namespace

TEST_F(WordImage, MenuAndTheThreeModesWhileAWordSounds) {
    use_words("PARIS");
    const struct {
        char key;
        std::vector<std::string> rows;
    } cases[] = {
        {'1', {Column30 + "P", Column30 + "A", Column30 + "R", Column30 + "I", Column30 + "S"}},
        {'2', {Column30 + "P", Column30 + " A", Column30 + "  R", Column30 + "   I", Column30 + "    S"}},
        {'3', {Column30 + "P", Column30 + "PA", Column30 + "PAR", Column30 + "PARI", Column30 + "PARIS"}},
    };
    for (const auto& c : cases) {
        rows.clear();
        units.clear();
        fake.type(std::string(1, c.key));
        // The q ends the drill after the word and brings back the menu; Return then leaves the
        // menu.
        fake.type("q\r");
        const int64_t start = fake.units();
        EXPECT_EQ(word_image_drill(), 0);
        // The clock runs on from mode to mode, so times are made relative to the start. With 3
        // units between characters, A starts at 3 + 11 + 3 = 17 and R at 17 + 5 + 3 = 25.
        for (int64_t& at : units) at -= start;
        EXPECT_EQ(rows, c.rows) << "mode " << c.key;
        // Three units of silence between showing a character and its first
        // tone; P, A, R and I sound for 11, 5, 7 and 3 units.
        EXPECT_EQ(units, (std::vector<int64_t>{3, 17, 25, 35, 41})) << "mode " << c.key;
        fake.clear_events();
    }
    // The menu as the last Return left it.
    EXPECT_EQ(fake.screen_row(1), "");
    EXPECT_NE(fake.transcript().find("\x1b[8;25H<< イメージ練習 >>\x1b[10;25H1 .... １文字表示\n\x1b[11;25H2 .... 移動表示\n"
                                     "\x1b[12;25H3 .... 増加表示\n\x1b[14;25H番号を選択してください(Returnで戻る)"),
              std::string::npos);
}

TEST_F(WordImage, AfterTheWordItStandsInBracketsAtRow20) {
    use_words("PARIS");
    fake.type("3");
    fake.type(" ");
    EXPECT_THROW(word_image_drill(), testing::ScriptExhausted);  // paused, waiting for a key
    EXPECT_EQ(fake.screen_row(13), "");
    EXPECT_EQ(fake.screen_row(20), "[ PARIS ]");
    EXPECT_EQ(fake.screen_row(22), "Hit Any Key (Q:quit R:retry Space:pause)<< Pause >>");
}

TEST_F(WordImage, RetryShowsTheSameWordWithoutDrawing) {
    use_words("PARIS");
    // Mode 1, retry, pause, quit, then Return at the menu.
    fake.type("1r q\r");
    word_image_drill();
    EXPECT_EQ(rows.size(), 10u);  // the five characters twice
    EXPECT_EQ(word_flags.used_count, 1);
    const int next = rand();
    // Replays the generator from state 0: if the drill drew once, the number taken after it is the
    // second of the sequence. A retry that drew again would shift it.
    set_random_state(0);
    rand();
    EXPECT_EQ(next, rand());  // one draw in all
}

TEST_F(WordImage, EveryCharacterOfAWordWithBlanksIsShownAndSounded) {
    use_words("NEW YORK");
    fake.type("3q\r");
    word_image_drill();
    // Eight characters give seven rows, because the blank starts no tone and so is never recorded
    // by itself.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.back(), Column30 + "NEW YORK");
}

// Key-down and key-up times in units.
std::vector<int64_t> tone_units(const testing::FakePlatform& fake) {
    std::vector<int64_t> result;
    for (const auto& event : fake.beeper_events()) result.push_back(event.units);
    return result;
}

// Each block has its own FakePlatform, so both runs start from a fresh clock and absolute times
// can be compared, including the lead before the first tone.
TEST(WordImageTiming, AWordWithABlankSoundsLikeTheSentText) {
    std::vector<int64_t> shown, sent;
    {
        testing::FakePlatform fake;
        show_word_image("NEW YORK", ImageMode::single);
        shown = tone_units(fake);
    }
    {
        testing::FakePlatform fake;
        send_text("NEW YORK");
        sent = tone_units(fake);
    }
    EXPECT_EQ(shown, sent);  // the word gap of 9 units included
}

TEST_F(WordImage, EmptyWordShowsEmptyBrackets) {
    use_words("");
    fake.type("2");
    fake.type(" ");
    EXPECT_THROW(word_image_drill(), testing::ScriptExhausted);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(fake.screen_row(20), "[  ]");
}

TEST_F(WordImage, OtherMenuKeyGoesBackAndAVanishedFileIsReported) {
    use_words("PARIS");
    fake.type("x");
    EXPECT_EQ(word_image_drill(), 0);
    EXPECT_EQ(fake.screen_text(), std::string(25, '\n'));
    // The index is already in memory, so it is the drill's own opening of the file that fails. The
    // x answers the message's prompt, and no word may be flagged as used.
    std::remove("TAPRIX.DT");
    fake.type("1x");
    EXPECT_EQ(word_image_drill(), 0);
    EXPECT_NE(fake.transcript().find("データファイル[ taprix.dt ]が見つかりません\n何かキーを押してください\n"),
              std::string::npos);
    EXPECT_EQ(word_flags.used_count, 0);
}

}  // namespace taprix
