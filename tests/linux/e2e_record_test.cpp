// The real binary's practice record when a run is cut off: Ctrl-C at the
// next item's prompt, or a kill while it sounds, in every drill. The items
// that had ended stand in TAPRIX.CSV, each a whole line; the cut one is not.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/practice_record.h"
#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

using namespace std::chrono_literals;

constexpr const char* MenuPrompt = "番号を選んでください";
constexpr const char* Prompt = "Hit Any Key (Q:quit R:retry Space:pause)";
// 46693 / 600 CPM: 77 loops a unit, 9.6 ms; blocks of 3 x 2.
constexpr const char* SettingsFile = "46693\r\n800\r\n600\r\n3\r\n2\r\n0\r\n1\r\nSHORT.TXT\r\n";

struct Step {
    std::string keys;
    std::string awaited;  // then awaited ("" for nothing)
    int pause_ms = 0;     // before the keys
};

struct DrillRun {
    const char* drill;  // its name in the record
    // From the main menu to the end of the first item and the start of the
    // second.
    std::vector<Step> steps;
    // Awaited once the second item has sounded, before the Ctrl-C.
    std::string second_done;
};

const std::vector<DrillRun>& drill_runs() {
    static const std::vector<DrillRun> runs = {
        {"block", {{"1", MenuPrompt}, {"1", "(y/n)?"}, {"n", Prompt}, {"x", Prompt}, {"x", ""}}, Prompt},
        {"pseudo-english", {{"2", "？"}, {"12\r", "(y/n)?"}, {"n", Prompt}, {"x", ""}}, Prompt},
        // The answer after the character has sounded (one typed while it
        // sounds is no answer).
        {"char-check", {{"3", MenuPrompt}, {"1\r", "(Y/N)"}, {"n", "Space Key"}, {"E", "]", 500}}, ""},
        {"text", {{"4", MenuPrompt}, {"1", Prompt}, {"x", ""}}, Prompt},
        {"keyboard", {{"5", "@"}, {"EE\r", "EE\r"}, {"TEST TEST", ""}}, ""},
        {"word-image", {{"6", "(Returnで戻る)"}, {"1", Prompt}, {"x", ""}}, Prompt},
        {"word-length", {{"7", "？"}, {"4\r", "？"}, {"3\r", "(y/n)?"}, {"n", Prompt}, {"x", ""}}, Prompt},
    };
    return runs;
}

void fill_folder(const testing::TempFolder& folder) {
    testing::copy_bundled_data(folder.path());
    folder.write("TAPRIX.PAR", SettingsFile);
    folder.write("SHORT.TXT", "CQ CQ DE JA1ZZZ\r\nQRL? DE JA1ZZZ\r\nR TNX 73\r\n");
}

// Runs a drill to the second item, cuts the run off there and checks the record.
void cut_off(const DrillRun& run, bool kill) {
    SCOPED_TRACE(std::string(run.drill) + (kill ? ", killed" : ", Ctrl-C"));
    testing::TempFolder folder;
    fill_folder(folder);
    testing::PtySession session({.folder = folder.path()});
    ASSERT_TRUE(session.wait_for(MenuPrompt)) << session.output();
    for (const Step& step : run.steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
        session.send(step.keys);
        if (!step.awaited.empty()) {
            ASSERT_TRUE(session.wait_for(step.awaited)) << session.output();
        }
    }
    if (kill) {
        std::this_thread::sleep_for(100ms);  // within the second item's sounding
        session.signal(SIGKILL);
    } else {
        if (!run.second_done.empty()) {
            ASSERT_TRUE(session.wait_for(run.second_done)) << session.output();
        }
        std::this_thread::sleep_for(100ms);
        session.send("\x03");
    }
    const auto status = session.wait_exit();
    ASSERT_TRUE(status) << session.output();
    if (kill) {
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->signal, SIGKILL);
    } else {
        EXPECT_TRUE(status->exited && status->code == 0) << session.output();
    }
    const std::string bytes = folder.read("TAPRIX.CSV");
    EXPECT_TRUE(bytes.starts_with(record_header())) << bytes;
    EXPECT_TRUE(bytes.ends_with("\r\n")) << bytes;
    const RecordRead read = read_record(bytes);
    EXPECT_EQ(read.damaged_lines, 0) << bytes;
    EXPECT_FALSE(read.torn_tail) << bytes;
    ASSERT_EQ(read.items.size(), 1u) << bytes;
    EXPECT_EQ(read.items[0].drill, run.drill);
    EXPECT_EQ(read.items[0].cpm, 600);
    EXPECT_TRUE(read.items[0].sound_ms) << bytes;
}

}  // namespace

TEST(EndToEndRecord, CtrlCAtTheNextItemKeepsTheItemsThatEnded) {
    for (const DrillRun& run : drill_runs()) cut_off(run, false);
}

TEST(EndToEndRecord, AKillWhileAnItemSoundsKeepsTheItemsThatEnded) {
    for (const DrillRun& run : drill_runs()) cut_off(run, true);
}

}  // namespace taprix
