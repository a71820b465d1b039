// taprix-stats on a small record whose every figure was worked out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "companions/stats/page.h"
#include "companions/stats/progress.h"
#include "companions/stats/stats_command.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// Runs the statistics code from a folder of practice files to the finished report or web page and
// compares the result with figures known beforehand. Tests of whole reports write their files into
// a temporary folder, call make_stats, directly or through stats_of, and check the status, the
// output and the error text. Default options read the current directory, so the temporary folder
// has to be set up before the call. Smaller tests check the median, percentile, week and argument
// functions on their own. Header must stay above Fixture, which is built from it when the program
// starts.
const std::string Header =
    "time,drill,mode,size,framing,retry,file,line,cpm,tone_hz,text,characters,sound_ms,speed,repeat,stopped,"
    "paused,end,item_ms,answer,right,answer_ms\r\n";

// Two Fridays a week apart. On the first: a block, E right in 400 and 600
// ms, E taken for I, T right in 300 ms, T unanswered. On the second: a
// faster block, E in 300 ms, T in 200 ms, and a line of keyboard sounding.
const std::string Fixture =
    Header +
    "2026-05-01T07:00:00.000+09:00,block,letters,5x2,n,,,,75,800,ABCDE FGHIJ,10,12000,50.00,0,n,n,timeout,15000,,,\r\n"
    "2026-05-01T07:01:00.000+09:00,char-check,letters,,,n,,,75,800,E,1,40,,0,n,n,answer,600,E,y,400\r\n"
    "2026-05-01T07:01:01.000+09:00,char-check,letters,,,n,,,75,800,E,1,40,,0,n,n,answer,800,E,y,600\r\n"
    "2026-05-01T07:01:02.000+09:00,char-check,letters,,,n,,,75,800,E,1,40,,0,n,n,answer,700,I,n,500\r\n"
    "2026-05-01T07:01:03.000+09:00,char-check,letters,,,n,,,75,800,T,1,40,,0,n,n,answer,500,T,y,300\r\n"
    "2026-05-01T07:01:04.000+09:00,char-check,letters,,,n,,,75,800,T,1,40,,0,n,n,timeout,5100,,n,\r\n"
    "2026-05-08T07:00:00.000+09:00,block,letters,5x2,n,,,,75,800,KLMNO PQRST,10,10000,60.00,0,n,n,next,14000,,,\r\n"
    "2026-05-08T07:01:00.000+09:00,char-check,letters,,,n,,,75,800,E,1,40,,0,n,n,answer,500,E,y,300\r\n"
    "2026-05-08T07:01:01.000+09:00,char-check,letters,,,n,,,75,800,T,1,40,,0,n,n,answer,400,T,y,200\r\n"
    "2026-05-08T07:05:00.000+09:00,keyboard,,,,,,,75,800,CQ,2,900,,0,n,n,quit,1500,,,\r\n";

// TAPRIX.NIG with T missed once and E twice; TAPRIX.CHK with two words given
// (a flag of 2 is none); TAPRIX.DT of 40 words.
// (in `sub`, a folder of it, when given).
void write_folder(const testing::TempFolder& folder, const std::string& record, const std::string& sub = "") {
    const std::string at = sub.empty() ? "" : sub + "/";
    folder.write(at + "TAPRIX.CSV", record);
    std::string nig(152, '\0');
    nig[0] = 2;
    // The count at byte 2 goes with the letter at byte 102, and the count at byte 4 with the
    // letter at byte 103. T comes first here, yet the report is expected to print E 2, T 1, so it
    // does not simply keep the file's order.
    nig[2] = 1;
    nig[4] = 2;
    nig[102] = 'T';
    nig[103] = 'E';
    folder.write(at + "TAPRIX.NIG", nig);
    std::string chk(6000, '\0');
    chk[0] = 1;
    chk[10] = 1;
    // A reader that counted every non-zero flag would report 3 of 40 here instead of the expected
    // 2 of 40.
    chk[20] = 2;
    folder.write(at + "TAPRIX.CHK", chk);
    std::string words;
    // The NUL is appended as a character of its own, because a literal with a NUL inside would be
    // cut at it and the words would run together. These entries give the 40 in the report's last
    // line.
    for (int i = 0; i < 40; ++i) words += std::string("WORD") + '\0';
    folder.write(at + "TAPRIX.DT", words);
}

// Demands an empty error text, so it suits only calls that should succeed. The status goes back
// through the reference for the caller to judge.
std::string stats_of(const StatsOptions& options, int& status) {
    std::string out, error;
    status = make_stats(options, false, out, error);
    EXPECT_EQ(error, "");
    return out;
}

}  // namespace

TEST(Stats, TheTerminalReportOfAKnownRecord) {
    testing::TempFolder folder;
    write_folder(folder, Fixture);
    // Starts at a value that is not the expected one, so a status that was never set cannot pass
    // as 0.
    int status = -1;
    const std::string out = stats_of({}, status);
    EXPECT_EQ(status, 0);
    // The whole text is compared, so a change in spacing fails too. The first day takes 15000 +
    // 600 + 800 + 700 + 500 + 5100 = 22700 ms, shown as 0:00:23, and the second 16400 ms. The
    // longest time gets 30 marks, so the other gets 16400 / 22700 * 30 = 21.7, drawn as 22. E was
    // right in 300, 400 and 600 ms, which makes the median 400; its wrong answer after 500 ms
    // counts in the percentage only. T's timeout counts as one of its 3 answers.
    EXPECT_EQ(out,
              "Practice in " + folder.path().string() + "\n"
              "Record TAPRIX.CSV: 10 items, 2026-05-01 to 2026-05-08\n"
              "\n"
              "Practice by day\n"
              "  day             time   items   characters\n"
              "  2026-05-01   0:00:23       6           15  ##############################\n"
              "  2026-05-08   0:00:16       4           14  ######################\n"
              "\n"
              "Practice by week\n"
              "  week of         time   items   characters\n"
              "  2026-04-27   0:00:23       6           15  ##############################\n"
              "  2026-05-04   0:00:16       4           14  ######################\n"
              "\n"
              "Single-character check, slowest first (answer times of the right answers)\n"
              "  character   answers   right   median      90%\n"
              "  E                 4     75%   400 ms   600 ms  ##############################\n"
              "  T                 3     67%   250 ms   300 ms  ###################\n"
              "\n"
              "Single-character check, weakest first (percent right)\n"
              "  character   answers   right\n"
              "  T                 3     67%  #############\n"
              "  E                 4     75%  ###############\n"
              "\n"
              "Confusions (sent, answered instead)\n"
              "  sent      answered   times\n"
              "  E                I       1\n"
              "  T      (no answer)       1\n"
              "\n"
              "Achieved speed by day (the median of the speeds shown)\n"
              "  day           CPM   items\n"
              "  2026-05-01   50.0       1  #########################\n"
              "  2026-05-08   60.0       1  ##############################\n"
              "\n"
              "Since a week ago: 2026-05-02 to 2026-05-08 against 2026-04-25 to 2026-05-01\n"
              "                         these 7 days   the 7 before\n"
              "  practice time               0:00:16        0:00:23\n"
              "  items                             4              6\n"
              "  characters                       14             15\n"
              "  right in the check             100%            60%\n"
              "  median answer time           250 ms         400 ms\n"
              "  achieved speed (CPM)           60.0           50.0\n"
              "\n"
              "Weak characters (TAPRIX.NIG): E 2, T 1\n"
              "Words given since the last clearing (TAPRIX.CHK): 2 of 40\n");
}

// --since and --drill choose the items; a torn last line and a damaged one
// are left out and said.
TEST(Stats, ChoicesAndWhatIsLeftOut) {
    testing::TempFolder folder;
    // The first extra line opens a quote and never closes it, but has its line break; the second
    // stops without one. The open quote must not swallow the line after it, since the report has
    // to mention both.
    write_folder(folder, Fixture + "2026-05-08T07:06:00.000+09:00,block,\"broken\r\n" +
                             "2026-05-08T07:07:00.000+09:00,block,letters,5x2,n,,,,75,800,XY");
    int status = -1;
    StatsOptions since;
    // The optional needs a value first: parse_day writes through a reference to what it holds, and
    // dereferencing an empty optional is undefined.
    since.since_day = 0;
    ASSERT_TRUE(parse_day("2026-05-02", *since.since_day));
    const std::string later = stats_of(since, status);
    // The four items of the second Friday remain. E keeps one right answer, 300 ms, which is then
    // both the median and the 90% figure.
    EXPECT_NE(later.find("Record TAPRIX.CSV: 4 items, 2026-05-08 to 2026-05-08\n"), std::string::npos) << later;
    EXPECT_NE(later.find("  E                 1    100%   300 ms   300 ms"), std::string::npos) << later;
    EXPECT_NE(later.find("Lines of the record that are no record lines, left out: 1\n"), std::string::npos);
    EXPECT_NE(later.find("The record's last line is cut off (a crash?): left out.\n"), std::string::npos);

    StatsOptions blocks;
    // The fixture has two block items, and the cut-off block line must not become a third. With no
    // check items chosen, the report says so in place of the tables.
    blocks.drill = 1;
    const std::string only_blocks = stats_of(blocks, status);
    EXPECT_NE(only_blocks.find("Record TAPRIX.CSV: 2 items"), std::string::npos) << only_blocks;
    EXPECT_NE(only_blocks.find("Single-character check: no answers\n"), std::string::npos) << only_blocks;
}

TEST(Stats, NothingToShow) {
    testing::TempFolder folder;
    std::string out, error;
    EXPECT_EQ(make_stats({}, false, out, error), 1);
    EXPECT_EQ(error, "taprix-stats: no practice in . yet: no TAPRIX.CSV, TAPRIX.NIG or TAPRIX.CHK");
    // One of the three files is enough for status 0, even when all its bytes are zero: the report
    // then names the missing record and lists no weak characters.
    folder.write("TAPRIX.NIG", std::string(152, '\0'));
    EXPECT_EQ(make_stats({}, false, out, error), 0);
    EXPECT_NE(out.find("No practice record (TAPRIX.CSV): taprix writes one as you practise.\n"), std::string::npos);
    EXPECT_NE(out.find("Weak characters (TAPRIX.NIG): none\n"), std::string::npos);
}

TEST(Stats, MedianAndNinetiethPercentile) {
    // An empty list gives 0 for both figures. An even count takes the mean of the two middle
    // values, so 50 and 60 give 55. The 90% figure is a value from the list, at rank 0.9 * n
    // rounded up: 10 values give rank 9, and 11 give 9.9, hence rank 10. Some lists are out of
    // order on purpose, as callers need not sort.
    const struct {
        std::vector<int64_t> values;
        int64_t median;
        int64_t p90;
    } cases[] = {
        {{}, 0, 0},
        {{500}, 500, 500},
        {{300, 100}, 200, 300},
        {{5, 1, 4, 2, 3}, 3, 5},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 55, 90},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(median_of(c.values), c.median);
        EXPECT_EQ(percentile_90(c.values), c.p90);
    }
    // Days count from 1970-01-01 as 0, and a week is named by its Monday, so the result can be
    // negative.
    EXPECT_EQ(week_of(0), -3);  // 1970-01-01 was a Thursday
    int64_t friday = 0;
    ASSERT_TRUE(parse_day("2026-05-01", friday));
    EXPECT_EQ(format_day(week_of(friday)), "2026-04-27");
    // Three days after that Friday is a Monday, which must start its own week and not fall into
    // the one before.
    EXPECT_EQ(format_day(week_of(friday + 3)), "2026-05-04");
}

TEST(Stats, ArgumentsThatCannotBeUsedEndWithStatusTwo) {
    // The lists cover a month 13, options without their value, a drill number and a drill name
    // that are not accepted, an unknown option and a second folder.
    const std::vector<std::vector<std::string>> refused = {
        {"--since", "2026-13-01"}, {"--since"}, {"--drill", "8"}, {"--drill", "blocks"},
        {"--html"},                {"--bogus"}, {"one", "two"},
    };
    // parse_stats_arguments ends the process itself, so EXPECT_EXIT runs it in a child process and
    // looks for the text in what that writes to standard error.
    for (const auto& arguments : refused)
        EXPECT_EXIT(parse_stats_arguments(arguments), ::testing::ExitedWithCode(2), "taprix-stats: ")
            << arguments[0];
    // Values are given both after an equals sign and as the next argument. The drill's name comes
    // out as its number, and the argument without an option is the folder.
    const StatsOptions options =
        parse_stats_arguments({"--since=2026-05-02", "--drill", "char-check", "--html", "page.html", "practice"});
    EXPECT_EQ(format_day(*options.since_day), "2026-05-02");
    EXPECT_EQ(options.drill, 3);
    EXPECT_EQ(options.html, "page.html");
    EXPECT_EQ(options.folder, "practice");
}

// The page stands alone (no script, nothing fetched) and holds the same
// figures, as pictures and as tables of their numbers; what comes from files
// and names is text, never markup.
TEST(Stats, ThePageIsSelfContainedAndHoldsTheFigures) {
    testing::TempFolder base;
    std::filesystem::create_directory("R&D 'x'");
    // The added item sends a double quote, doubled inside quotes as CSV needs, and is answered
    // with an apostrophe. It brings the second week to 2 right of 3, hence 67% against 60%.
    write_folder(base, Fixture + "2026-05-08T07:09:00.000+09:00,char-check,symbols,,,n,,,75,800,\"\"\"\",1,40,,0,n,n,"
                                 "answer,500,',n,400\r\n",
                 "R&D 'x'");
    StatsOptions options;
    options.folder = "R&D 'x'";
    options.html = "page.html";
    std::string out, error;
    ASSERT_EQ(make_stats(options, false, out, error), 0) << error;
    EXPECT_EQ(out, "taprix-stats: the page is page.html\n");
    // The page's path counts from the current directory, not from the practice folder, so it is
    // read from base.
    const std::string page = base.read("page.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << page.substr(0, 80);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    // Every address is the SVG namespace's name, which nothing fetches.
    for (std::size_t at = page.find("http"); at != std::string::npos; at = page.find("http", at + 1))
        EXPECT_EQ(page.substr(at, 26), "http://www.w3.org/2000/svg");
    EXPECT_NE(page.find("<svg"), std::string::npos);
    for (const char* figure :
         {"<td>E</td><td>4</td><td>3</td><td>75%</td>", "<td>T</td><td>3</td><td>2</td><td>67%</td>",
          "<td>E</td><td>2026-04-27</td><td>2</td><td>500 ms</td>", "<td>E</td><td>I</td><td>1</td>",
          "<td>T</td><td>(no answer)</td><td>1</td>", "<td>&quot;</td><td>&#39;</td><td>1</td>",
          "<td>2026-05-08</td><td>60.0</td><td>1</td>", "<td>right in the check</td><td>67%</td><td>60%</td>",
          "Practice in R&amp;D &#39;x&#39;", "Weak characters (TAPRIX.NIG): E 2, T 1"})
        EXPECT_NE(page.find(figure), std::string::npos) << figure;
    // The escaped name has "amp;" after the ampersand, so this finds only a place where the name
    // went in raw.
    EXPECT_EQ(page.find("R&D"), std::string::npos);
}

}  // namespace taprix
