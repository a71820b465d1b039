// The companion commands as a learner meets them: built beside taprix, their
// words in Japanese under a Japanese locale and in English otherwise, the
// page of taprix-stats drawn by a headless browser, and the whole road from
// practising with taprix to its statistics and a marked copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/practice_record.h"
#include "linux/support/headless_browser.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path companion(const std::string& name) {
    const char* binary = std::getenv("TAPRIX_BINARY");
    return binary == nullptr ? fs::path() : fs::path(binary).parent_path() / name;
}

struct CommandRun {
    std::string out;  // the standard output and error, in order
    int status = -1;
};

// A command line run through the shell, with the locale given and no other
// TAPRIX_ setting; `input` is its standard input.
CommandRun run(const std::string& command, const std::string& locale, const std::string& input = "") {
    const std::string line = "printf '%s' '" + input + "' | env -u LANGUAGE -u LC_ALL -u TAPRIX_RECORD " + locale +
                             " " + command + " 2>&1";
    CommandRun result;
    if (std::FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, got);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// The machine has only the C locales: ja_JP.UTF-8 is made for the tests with
// localedef into a folder of their own, which LOCPATH names; nothing of the
// system changes. Empty, with why in `why`, when it cannot be made.
std::string japanese_locale(std::string& why) {
    static std::string made, problem;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const fs::path folder = fs::temp_directory_path() / ("taprix-locale-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const std::string command = "localedef -i ja_JP -f UTF-8 '" + (folder / "ja_JP.UTF-8").string() + "' 2>&1";
        const CommandRun made_it = run(command, "");
        if (made_it.status == 0 && fs::exists(folder / "ja_JP.UTF-8")) {
            made = "LOCPATH='" + folder.string() + "' LANG=ja_JP.UTF-8";
        } else {
            problem = "localedef could not make ja_JP.UTF-8 (Debian package locales): " + made_it.out;
        }
    }
    why = problem;
    return made;
}

const std::string English = "LANG=C.UTF-8";

// The fixture of tools/make_record_fixture.py: three weeks of practice.
fs::path fixture_folder(const testing::TempFolder& base) {
    const fs::path folder = base.path() / "practice";
    const std::string script = (testing::bundled_data_folder().parent_path() / "tools" / "make_record_fixture.py").string();
    EXPECT_EQ(std::system(("python3 '" + script + "' '" + folder.string() + "'").c_str()), 0);
    return folder;
}

}  // namespace

TEST(Companions, WordsFollowTheLocale) {
    if (!std::getenv("TAPRIX_BINARY")) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    testing::TempFolder base;
    const fs::path folder = fixture_folder(base);
    const std::string stats = "'" + companion("taprix-stats").string() + "' '" + folder.string() + "'";
    const std::string score = "'" + companion("taprix-score").string() + "'";

    const CommandRun english = run(stats, English);
    EXPECT_EQ(english.status, 0);
    EXPECT_NE(english.out.find("Single-character check, slowest first"), std::string::npos) << english.out;
    EXPECT_NE(english.out.find(" ms "), std::string::npos);

    std::string why;
    const std::string japanese = japanese_locale(why);
    if (japanese.empty()) GTEST_SKIP() << why;
    const CommandRun in_japanese = run(stats, japanese);
    EXPECT_EQ(in_japanese.status, 0);
    EXPECT_NE(in_japanese.out.find("１文字チェック、回答の遅い順"), std::string::npos) << in_japanese.out;
    EXPECT_NE(in_japanese.out.find("日ごとの練習"), std::string::npos);
    EXPECT_EQ(in_japanese.out.find("Practice"), std::string::npos);
    const CommandRun usage = run(score + " --help", japanese);
    EXPECT_EQ(usage.status, 0);
    EXPECT_TRUE(usage.out.starts_with("使い方: taprix-score")) << usage.out;
    const CommandRun refused = run(score + " --bogus", japanese);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "taprix-score: そのようなオプションはありません: --bogus\n"
                           "詳しくは 'taprix-score --help' を見てください。\n");
    // The page says its language.
    const CommandRun page = run(stats + " --html -", japanese);
    EXPECT_NE(page.out.find("<html lang=\"ja\">"), std::string::npos);
}

// The page in a headless browser: a picture that is not blank, and the same
// figures in its text as in the terminal's report.
TEST(Companions, TheStatisticsPageInAHeadlessBrowser) {
    if (!std::getenv("TAPRIX_BINARY")) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    if (const std::string missing = testing::headless_browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    testing::TempFolder base;
    const fs::path folder = fixture_folder(base);
    const fs::path page = base.path() / "progress.html";
    const std::string stats = "'" + companion("taprix-stats").string() + "' '" + folder.string() + "'";
    ASSERT_EQ(run(stats + " --html '" + page.string() + "'", English).status, 0);
    const fs::path png = base.path() / "progress.png";
    std::string why;
    ASSERT_TRUE(testing::screenshot_page(page, png, 1000, 1600, why)) << why;
    testing::PictureCounts counts;
    ASSERT_TRUE(testing::count_picture(png, counts));
    EXPECT_EQ(counts.width, 1000);
    EXPECT_EQ(counts.height, 1600);
    // Text, bars and cells in many colours: a tenth of the picture at least.
    EXPECT_GT(counts.not_white, 1000L * 1600 / 10);
    EXPECT_GT(counts.colours, 50);

    // Its figures, as the browser read them, are the terminal report's.
    const std::string parsed = testing::page_as_parsed(page);
    const CommandRun report = run(stats, English);
    ASSERT_EQ(report.status, 0);
    // The report's row of the slowest character: its answers, percent right, median.
    const std::size_t heading = report.out.find("Single-character check, slowest first");
    ASSERT_NE(heading, std::string::npos);
    const std::size_t row = report.out.find('\n', report.out.find('\n', heading) + 1) + 1;
    char character = 0;
    int answers = 0, percent = 0, median = 0;
    ASSERT_EQ(std::sscanf(report.out.c_str() + row, " %c %d %d%% %d ms", &character, &answers, &percent, &median), 4)
        << report.out.substr(row, 80);
    const std::string cells = std::string("<td>") + character + "</td><td>" + std::to_string(answers) + "</td><td>";
    const std::size_t at = parsed.find(cells);
    ASSERT_NE(at, std::string::npos) << cells;
    const std::string rest = "</td><td>" + std::to_string(percent) + "%</td><td>" + std::to_string(median) + " ms</td>";
    EXPECT_EQ(parsed.find(rest, at), parsed.find("</td>", at + cells.size())) << parsed.substr(at, 120);
    EXPECT_NE(parsed.find("Confusion matrix"), std::string::npos);
}

// What the issue asks of a new learner's first session: a block, a line of
// the practice text and twenty single characters in taprix, then
// taprix-stats shows them with the answer times in milliseconds, --html a
// page a browser draws, and taprix-score marks a typed copy of the text.
TEST(Companions, FromPractiseToStatisticsAndAMarkedCopy) {
    if (!std::getenv("TAPRIX_BINARY")) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    testing::TempFolder folder;
    testing::copy_bundled_data(folder.path());
    // 46693 / 600 CPM: a 9.6 ms unit, so that the session is short.
    folder.write("TAPRIX.PAR", "46693\r\n800\r\n600\r\n5\r\n5\r\n0\r\n1\r\nSHORT.TXT\r\n");
    folder.write("SHORT.TXT", "CQ CQ DE JA1ZZZ\r\nTNX 73\r\n");
    {
        testing::PtySession taprix({.folder = folder.path()});
        const auto step = [&](const std::string& keys, const std::string& awaited) {
            taprix.send(keys);
            return taprix.wait_for(awaited);
        };
        const std::string prompt = "Hit Any Key";
        ASSERT_TRUE(taprix.wait_for("番号を選んでください"));
        // A block of 5 x 5, then Q.
        ASSERT_TRUE(step("1", "(Returnで戻る)") && step("1", "(y/n)?") && step("n", prompt) && step("x", prompt))
            << taprix.output();
        ASSERT_TRUE(step("q", "(Returnで戻る)") && step("\r", "番号を選んでください")) << taprix.output();
        // The first line of the practice text, then Q.
        ASSERT_TRUE(step("4", "(Returnで戻る)") && step("1", prompt) && step("q", "(Returnで戻る)") &&
                    step("\r", "番号を選んでください"))
            << taprix.output();
        // Weak review of a list of nine E and one T, answered E every time.
        ASSERT_TRUE(step("3", "(Returnで戻る)") && step("9\r", "入力してください") &&
                    step("EEEEEEEEET\r", "(Returnで戻る)") && step("6\r", "(Y/N)") && step("n", "中止します"))
            << taprix.output();
        for (int answer = 0; answer < 20; ++answer) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250 + 40 * (answer % 5)));  // the character has sounded
            ASSERT_TRUE(step("E", "]")) << taprix.output();
        }
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(step(" ", "(Returnで戻る)") && step("\r", "番号を選んでください")) << taprix.output();
        taprix.send("9");
        const auto status = taprix.wait_exit();
        ASSERT_TRUE(status && status->exited && status->code == 0) << taprix.output();
    }

    const std::string stats = "'" + companion("taprix-stats").string() + "' '" + folder.path().string() + "'";
    const CommandRun report = run(stats, English);
    ASSERT_EQ(report.status, 0) << report.out;
    // A block, a line, twenty answers and the Space that ended the check.
    EXPECT_NE(report.out.find(": 23 items, "), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("Practice by day\n"), std::string::npos);
    const std::size_t slowest = report.out.find("Single-character check, slowest first");
    ASSERT_NE(slowest, std::string::npos) << report.out;
    EXPECT_NE(report.out.find("\n  E ", slowest), std::string::npos) << report.out;
    EXPECT_NE(report.out.find(" ms ", slowest), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("Single-character check, weakest first"), std::string::npos);
    EXPECT_NE(report.out.find("Weak characters (TAPRIX.NIG): "), std::string::npos);
    const RecordRead record = read_record(folder.read("TAPRIX.CSV"));
    int answers = 0;
    for (const RecordItem& item : record.items) {
        if (item.drill != "char-check" || item.end != "answer") continue;
        ++answers;
        if (item.right == "y") {
            ASSERT_TRUE(item.answer_ms);
            EXPECT_GT(*item.answer_ms, 0);
            EXPECT_LT(*item.answer_ms, 5000);
        }
    }
    EXPECT_EQ(answers, 20);

    if (testing::headless_browser_missing().empty()) {
        const fs::path page = folder.path() / "progress.html";
        ASSERT_EQ(run(stats + " --html '" + page.string() + "'", English).status, 0);
        std::string why;
        const fs::path png = folder.path() / "progress.png";
        ASSERT_TRUE(testing::screenshot_page(page, png, 900, 900, why)) << why;
        testing::PictureCounts counts;
        ASSERT_TRUE(testing::count_picture(png, counts));
        EXPECT_GT(counts.not_white, 900L * 900 / 20);
    }

    // The text line, copied with a Z missing.
    const std::string score = "'" + companion("taprix-score").string() + "' '" + folder.path().string() + "'";
    const CommandRun marked = run(score, English, "cq cq de ja1zz\n");
    ASSERT_EQ(marked.status, 0) << marked.out;
    EXPECT_NE(marked.out.find("Marked against the item of the text file drill at "), std::string::npos) << marked.out;
    EXPECT_NE(marked.out.find("sent  CQ CQ DE JA1ZZZ\ncopy  CQ CQ DE JA1_ZZ\n                  -\n"), std::string::npos)
        << marked.out;
    EXPECT_NE(marked.out.find("characters sent 12: right 11, wrong 0, missing 1, extra 0\n"), std::string::npos);
    EXPECT_NE(marked.out.find("exam marks: 99 of 100"), std::string::npos);
}

}  // namespace taprix
