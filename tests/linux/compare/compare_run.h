// One binary through one script of the comparison: the screen after every
// step, what the keying log holds between the learner's keys, the exit and
// the files of the practice folder at the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/compare/compare_script.h"
#include "linux/support/pty_session.h"
#include "support/keying_log.h"

namespace taprix::compare {

struct StepRecord {
    bool reached = false;  // the step's output came
    std::string screen;    // the 80x25 screen after it, row by row
    int cursor_row = 0;
    int cursor_column = 0;
    std::string typescript;  // every byte the program wrote during the step
};

struct RunRecord {
    std::vector<StepRecord> steps;  // as far as the script got
    // The keying log's writes, by the step whose keys (or answer time) came
    // before them: within one such stretch nothing waited for the learner, so
    // the time between two writes is a whole number of units.
    std::map<std::size_t, std::vector<testing::KeyingLine>> keying;
    std::optional<testing::ExitStatus> exit;
    std::map<std::string, std::string> files;  // the practice folder's, at the end
    std::string problem;                       // the run could not be made or did not end
};

// Runs `binary` through `script` in `work` (created empty): the practice
// folder work/practice filled from data/ and the script's files; the keying
// log, the WAV and the seconds clock beside it.
RunRecord run_script(const Script& script, const std::filesystem::path& binary, const std::filesystem::path& work);

}  // namespace taprix::compare
