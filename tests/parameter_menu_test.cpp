/*
 * Runs the parameter menu on scripted keys and checks the screen it draws, the settings it changes
 * and the events the fake platform records. A script normally ends with a Return that leaves the
 * menu after it has been drawn again. Where a question itself is to be seen, the script stops
 * short, and the ScriptExhausted it raises freezes the screen at that point. Some tests then send
 * a single E to show that a new setting reaches the sender.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "engine/sender.h"
#include "platform/platform.h"
#include "shell/parameter_menu.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {
// The loaded divisors in the order they were programmed; an empty list means that the tone
// generator was left alone.
std::vector<int> divisors(const testing::FakePlatform& fake) {
    std::vector<int> loaded;
    for (const auto& event : fake.events())
        if (event.kind == testing::KeyEvent::divisor) loaded.push_back(event.value);
    return loaded;
}
}  // namespace

TEST(ParameterMenu, ScreenStandsAtItsPlaces) {
    testing::FakePlatform fake;
    fake.type("\r");
    EXPECT_EQ(parameter_menu(), 0);
    EXPECT_EQ(fake.screen_at(8, 25), "<< 各種パラメータ変更 >>");
    EXPECT_EQ(fake.screen_at(10, 25), "1 .... スピード変更(Now:75CPM)");
    EXPECT_EQ(fake.screen_at(11, 25), "2 .... トーン変更(Now:800Hz)");
    EXPECT_EQ(fake.screen_at(12, 25), "3 .... プリンターポート スイッチ (Now:OFF)");
    EXPECT_EQ(fake.screen_at(13, 25), "4 .... テキストファイル名変更(Now:TAPRIX.TXT)");
    EXPECT_EQ(fake.screen_at(15, 25), "番号を選んでください(Returnで戻る)");
    for (const int row : {1, 9, 14, 16, 17}) EXPECT_EQ(fake.screen_row(row), "") << row;
    EXPECT_EQ(fake.screen_row(10).substr(0, 24), std::string(24, ' '));
    EXPECT_EQ(fake.cursor_row(), 16);  // the key was echoed with its line end
}

TEST(ParameterMenu, AnyKeyOtherThanOneToFourLeavesAtOnce) {
    // The braces turn the characters into int, so that the list has one type together with the key
    // codes.
    for (const int key : {int{'\r'}, 0x1b, int{'0'}, int{'5'}, int{'9'}, int{'q'}, NonMorseKey}) {
        testing::FakePlatform fake;
        fake.type_key(key);
        EXPECT_EQ(parameter_menu(), 0);
        std::size_t draws = 0;
        // The transcript is searched, not the screen, because a second drawing would cover the
        // first; stepping on by one keeps the same title from being found twice.
        for (std::size_t at = 0; (at = fake.transcript().find("<< 各種パラメータ変更 >>", at)) != std::string::npos; ++at)
            ++draws;
        EXPECT_EQ(draws, 1u) << key;
    }
}

TEST(ParameterMenu, SpeedDialogue) {
    {
        testing::FakePlatform fake;
        fake.type("1");
        EXPECT_THROW(parameter_menu(), testing::ScriptExhausted);  // stops at the question
        EXPECT_EQ(fake.screen_at(17, 25), "現在のスピードは 約 75 cpm です");
        EXPECT_EQ(fake.screen_at(18, 25), "新スピードは？");
        EXPECT_EQ(fake.cursor_row(), 18);
    }
    // 9 is refused and 10 taken, so the lower limit lies there. Leading blanks and a plus sign are
    // accepted, and reading stops at the first character that is no digit. 65546 is 65536 + 10, so
    // it arrives as 10 and passes. A refused or empty answer keeps 75.
    const struct {
        const char* typed;
        int16_t speed;
    } cases[] = {
        {"9", 75}, {"10", 10}, {"abc", 75}, {"", 75}, {"-5", 75}, {"  120x", 120}, {"+300", 300},
        {"32767", 32767}, {"65546", 10},  // wraps modulo 2^16
    };
    // Each case counts on a new fake starting at 75 cpm: "abc" follows a case that set 10 and
    // still expects 75.
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        settings.calibration = 2922;
        // 38 is also 2922 / 75 with the fraction dropped, so a kept speed and a kept unit count
        // agree. At 120 the count becomes 24, and at 32767 it is 0.
        settings.unit_count = 38;
        // The first Return ends the answer, the second leaves the menu that is drawn again.
        fake.type(std::string("1") + c.typed + "\r\r");
        parameter_menu();
        EXPECT_EQ(settings.speed_cpm, c.speed) << c.typed;
        EXPECT_EQ(settings.unit_count, c.speed == 75 ? 38 : 2922 / c.speed) << c.typed;
        EXPECT_EQ(fake.screen_at(10, 25), "1 .... スピード変更(Now:" + std::to_string(c.speed) + "CPM)");
        EXPECT_EQ(fake.screen_row(17), "") << "the menu is drawn again";
    }
}

TEST(ParameterMenu, ANewSpeedAppliesToTheNextElement) {
    testing::FakePlatform fake;
    fake.set_unit_time(0, 1000);
    settings.calibration = 2922;
    settings.unit_count = 38;
    // The first 1 chooses the speed item; the 120 after it is the answer.
    fake.type("1120\r\r");
    parameter_menu();
    send_text("E");
    const auto events = fake.beeper_events();
    ASSERT_EQ(events.size(), 2u);
    // The division must come first, as the unit count is a whole number: 2922 / 120 is 24, so the
    // dot lasts 24000 ns and not 24350.
    EXPECT_EQ(events[1].virtual_ns - events[0].virtual_ns, 2922 / 120 * 1000);
}

TEST(ParameterMenu, ToneDialogue) {
    {
        testing::FakePlatform fake;
        fake.type("2");
        EXPECT_THROW(parameter_menu(), testing::ScriptExhausted);
        EXPECT_EQ(fake.screen_at(17, 25), "現在のトーンは 800 Hz です");
        EXPECT_EQ(fake.screen_at(18, 25), "新トーンは (400～2000,-1で無音)？");
    }
    // A negative answer means silence and is stored as -1 whatever its size; 0 to 399 and anything
    // above 2000 leave the tone as it was, even when it was silent. The divisors are 1996800 /
    // tone with the fraction dropped: 4992 for 400 Hz, and 998 for 2000 Hz, from 998.4. Silence
    // loads none.
    const struct {
        int16_t before;
        const char* typed;
        int16_t after;
        std::vector<int> loaded;  // divisors programmed (clock family 8)
    } cases[] = {
        {800, "-5", -1, {}},       {800, "-1", -1, {}},       {800, "0", 800, {}},
        {800, "399", 800, {}},     {800, "400", 400, {4992}}, {800, "2000", 2000, {998}},
        {800, "2001", 800, {}},    {800, "", 800, {}},        {800, "abc", 800, {}},
        {800, "1000Hz", 1000, {1996}}, {-1, "800", 800, {2496}}, {-1, "300", -1, {}},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        settings.tone_hz = c.before;
        fake.type(std::string("2") + c.typed + "\r\r");
        parameter_menu();
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(settings.tone_hz, c.after);
        EXPECT_EQ(divisors(fake), c.loaded);
        EXPECT_EQ(fake.screen_at(11, 25), "2 .... トーン変更(Now:" + std::to_string(c.after) + "Hz)");
    }
}

TEST(ParameterMenu, SilenceIsShownAndKeepsTheBeeperQuiet) {
    testing::FakePlatform fake;
    // The second 2 opens the dialogue again after the change, and the script ends at its question,
    // so the menu line and the wording for silence are on the screen together.
    fake.type("2-5\r2");
    EXPECT_THROW(parameter_menu(), testing::ScriptExhausted);
    EXPECT_EQ(fake.screen_at(11, 25), "2 .... トーン変更(Now:-1Hz)");
    EXPECT_EQ(fake.screen_at(17, 25), "現在は無音です");
    fake.clear_events();
    send_text("E");
    EXPECT_TRUE(fake.beeper_events().empty());
}

TEST(ParameterMenu, PrinterSwitchFlipsAndKeysTheNextElement) {
    testing::FakePlatform fake;
    fake.type("3\r");
    parameter_menu();
    EXPECT_EQ(settings.printer_keying, 1);
    EXPECT_EQ(fake.screen_at(12, 25), "3 .... プリンターポート スイッチ (Now:ON)");
    EXPECT_TRUE(fake.printer_events().empty()) << "the switch itself writes nothing to the port";
    send_text("E");
    // E is one dot: one write at key-down and one at key-up.
    EXPECT_EQ(fake.printer_events().size(), 2u);
    // Two flips in one visit cancel out, so the switch is still on.
    fake.type("33\r");
    parameter_menu();
    EXPECT_EQ(settings.printer_keying, 1);
    fake.type("3\r");
    parameter_menu();
    EXPECT_EQ(settings.printer_keying, 0);
    EXPECT_EQ(fake.screen_at(12, 25), "3 .... プリンターポート スイッチ (Now:OFF)");
}

TEST(ParameterMenu, FileNameDialogue) {
    {
        testing::FakePlatform fake;
        // The blank before the Return belongs to the name. It can be seen only inside the brackets
        // of the confirming question.
        fake.type("4my text.TXT \r");
        EXPECT_THROW(parameter_menu(), testing::ScriptExhausted);  // waits for Y/N
        EXPECT_EQ(fake.screen_at(17, 25), "新テキストファイル名は？my text.TXT");
        EXPECT_EQ(fake.screen_at(18, 25), "[my text.TXT ]でよろしいですか(Y/N)?");
    }
    const std::string long_line(100, 'L');
    // Only y or Y takes the new name; n and a bare Return keep the old one. An empty name can be
    // confirmed too, and of 100 typed characters the first 79 are kept.
    const struct {
        std::string keys;
        std::string name;
    } cases[] = {
        {"4my text.TXT \ry", "my text.TXT "},
        {"4lesson.txt\rY", "lesson.txt"},
        {"4lesson.txt\rn", "TAPRIX.TXT"},
        {"4lesson.txt\r\r", "TAPRIX.TXT"},
        {"4\ry", ""},
        {"4" + long_line + "\ry", long_line.substr(0, 79)},
    };
    for (const auto& c : cases) {
        testing::FakePlatform fake;
        fake.type(c.keys + "\r");
        parameter_menu();
        EXPECT_EQ(settings.text_file_name, c.name) << c.keys;
        if (c.name.size() < 20) {  // a longer name runs past the screen's edge
            EXPECT_EQ(fake.screen_at(13, 25), "4 .... テキストファイル名変更(Now:" + c.name + ")");
        }
    }
}

}  // namespace taprix
