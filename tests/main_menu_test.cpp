#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/records.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "shell/program.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

TEST(MainMenu, ItemsStandAtTheirPlaces) {
    testing::FakePlatform fake;
    draw_main_menu();
    EXPECT_EQ(fake.screen_at(4, 18), "<< モールス聞き取り練習 >> TAPRIX V1.3");
    const char* items[] = {"1 .... ブロック練習",       "2 .... 疑似英文練習",     "3 .... １文字チェック",
                           "4 .... テキストファイル練習", "5 .... キーボード発音",   "6 .... 単語イメージ練習",
                           "7 .... 語長別疑似英文練習",  "8 .... 各種パラメータ変更(75CPM 800Hz PrtOff)",
                           "9 .... 終了"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(fake.screen_at(7 + i, 23), items[i]) << "row " << 7 + i;
    EXPECT_EQ(fake.screen_at(17, 23), "番号を選んでください");
    EXPECT_EQ(fake.cursor_row(), 17);
    EXPECT_EQ(fake.screen_row(16), "");
}

TEST(MainMenu, ParameterLineForms) {
    testing::FakePlatform fake;
    const struct {
        int16_t tone;
        int16_t keying;
        const char* line;
    } cases[] = {
        {800, 0, "8 .... 各種パラメータ変更(75CPM 800Hz PrtOff)"},
        {-1, 1, "8 .... 各種パラメータ変更(75CPM 無音 PrtOn)"},
        {0, 0, "8 .... 各種パラメータ変更(75CPM 無音 PrtOff)"},
        {3000, 1, "8 .... 各種パラメータ変更(75CPM 3000Hz PrtOn)"},
    };
    for (const auto& c : cases) {
        settings.tone_hz = c.tone;
        settings.printer_keying = c.keying;
        draw_main_menu();
        EXPECT_EQ(fake.screen_at(14, 23), c.line);
    }
}

// A start that runs silent says so before the first screen and waits for a
// key, which is dropped; without a notice the first screen comes at once.
TEST(MainMenu, AStartNoticeStandsUntilAKeyBeforeTheFirstScreen) {
    testing::TempFolder folder;
    folder.write("TAPRIX.DT", std::string(40, '\0'));
    folder.write("TAPRIX.PAR", "2922\r\n");
    const std::string notice = "taprix: no sound device could be opened; running silent";
    for (const bool with_notice : {true, false}) {
        SCOPED_TRACE(with_notice);
        testing::FakePlatform fake;
        if (with_notice) set_start_notice(notice);
        fake.type("x9");
        fake.run_program();
        const std::string& out = fake.transcript();
        const std::string said = with_notice ? notice + "\n何かキーを押してください\n" : "";
        EXPECT_TRUE(out.starts_with(said + "\x1b[2J")) << out;
        // The x went to the notice; else it redraws the menu once.
        std::size_t menus = 0;
        for (std::size_t at = 0; (at = out.find("番号を選んでください", at)) != std::string::npos; ++at) ++menus;
        EXPECT_EQ(menus, with_notice ? 1u : 2u);
    }
}

TEST(MainMenu, OtherKeysRedrawAndNineEndsNormally) {
    testing::TempFolder folder;
    folder.write("TAPRIX.DT", std::string(40, '\0'));
    folder.write("TAPRIX.PAR", "2922\r\n");  // without it the start-up calibrates
    testing::FakePlatform fake;
    fake.type("\rx0");
    fake.type_key(0x100);
    fake.type("9");
    fake.run_program();
    EXPECT_EQ(fake.screen_at(17, 23), "番号を選んでください9");
    EXPECT_EQ(fake.screen_row(23), "プログラム正常終了");  // below the three saving lines
    EXPECT_NE(fake.transcript().find("\nプログラム正常終了\n"), std::string::npos);
    // Tone left at 2000 Hz and the printer lines at 0 before the end.
    const auto& events = fake.events();
    ASSERT_GE(events.size(), 3u);
    bool saw_2000 = false;
    for (const auto& e : events) saw_2000 |= e.kind == testing::KeyEvent::divisor && e.value == 998;
    EXPECT_TRUE(saw_2000);
    EXPECT_EQ(fake.printer_events().back().value, 0);
    // Five draws of the menu: the first, after Return, x, 0 and the arrow key.
    std::size_t draws = 0;
    for (std::size_t at = 0; (at = fake.transcript().find("TAPRIX V1.3", at)) != std::string::npos; ++at) ++draws;
    EXPECT_EQ(draws, 5u);
}

TEST(MainMenu, MissingWordDataStopsAfterClearingTheScreen) {
    testing::TempFolder folder;
    folder.write("TAPRIX.PAR", "2922\r\n");
    testing::FakePlatform fake;
    fake.run_program();
    // The message, then where a new learner gets the bundled data.
    EXPECT_EQ(fake.transcript(), "\x1b[2J\x1b[H単語データの [taprix.dt] がありません。\n同梱のデータは " +
                                     folder_setup_command() + " で用意できます\n");
    EXPECT_EQ(folder.file_names(), std::vector<std::string>{"TAPRIX.PAR"});
}

// A TAPRIX.DT that is there but no data file: the same message, no hint.
TEST(MainMenu, WordDataThatIsAFolderStopsWithTheSameMessage) {
    testing::TempFolder folder;
    folder.write("TAPRIX.PAR", "2922\r\n");
    std::filesystem::create_directory(folder.path() / "TAPRIX.DT");
    testing::FakePlatform fake;
    fake.run_program();
    EXPECT_EQ(fake.transcript(), "\x1b[2J\x1b[H単語データの [taprix.dt] がありません。\n");
}

TEST(MainMenu, WordDataIsFoundWithoutRegardToCase) {
    testing::TempFolder folder;
    folder.write("taprix.dt", std::string(40, '\0'));
    folder.write("TAPRIX.PAR", "2922\r\n");
    testing::FakePlatform fake;
    fake.type("9");
    fake.run_program();
    EXPECT_NE(fake.transcript().find("プログラム正常終了"), std::string::npos);
}

}  // namespace taprix
