// The keys the binary comparison types into taprix, step by step: every
// choice of the main menu and every sub-menu and prompt of every drill, once
// in a fresh practice folder filled from data/ and once in a folder that also
// holds state files of a learner's (TAPRIX.PAR, .NIG and .CHK).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taprix::compare {

// What a step does beside typing its keys. The seconds clock stands still
// unless a step moves it, so that both binaries draw the same groups (the
// generator is seeded from the clock) and show the same speeds and times.
enum class Act {
    none,
    measure_speed,       // the first start measures the delay loop: the clock moves on by MeasureSeconds
    time_sending,        // once the sending's first key-down is logged, the clock moves on by SendingSeconds
    answer_right,        // after the asked character has sounded: its key (a letter in lower case)
    answer_right_upper,  // the same, a letter in upper case
    answer_wrong,        // another character's key
    answer_late,         // no key: the clock moves on by AnswerSeconds
    answer_space,        // Space: the check ends
    after_sounding,      // the keys, then a wait until the keying line has been quiet for QuietUnits
};

inline constexpr int64_t MeasureSeconds = 10;  // one trial: 150 x 3000 / 10 = calibration 45000
inline constexpr int64_t SendingSeconds = 10;
inline constexpr int64_t AnswerSeconds = 5;
inline constexpr int QuietUnits = 20;  // longer than any silence inside a sounding (15 units for two blanks)

struct Step {
    std::string title{};
    std::string keys{};   // typed at once once the step before it has ended
    std::string until{};  // the program's output that ends the step
    Act act = Act::none;
    bool line = false;        // the keys go to a typed line: typed once the terminal edits one
    int16_t speed_cpm = 0;    // the speed from this step on (0: as before)
};

struct Script {
    std::string name{};
    std::map<std::string, std::string> files{};  // written into the folder beside data/'s files
    std::vector<std::string> removed{};          // data/'s files left out
    int32_t calibration = 0;                   // the one the program works with, for the grid
    int16_t speed_cpm = 0;                     // at the start
    std::vector<Step> steps{};
};

// Where the seconds clock starts (TZ=UTC): 2024-01-01 10:23:41, so the
// generator is seeded with 41 x 23.
inline constexpr int64_t ClockStart = 1704104621;

Script fresh_folder_script();
Script state_files_script();
Script first_start_script();  // without TAPRIX.PAR: the first start measures the delay loop

}  // namespace taprix::compare
