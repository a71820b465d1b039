// taprix-koch LESSON [FOLDER]: a practice folder for a Koch lesson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace taprix {

struct KochJob {
    int lesson = 0;
    std::string folder = ".";
    std::string order;              // the characters in their order
    std::optional<uint32_t> seed;   // of the random groups
};

// False with one line in `problem` for arguments that cannot be used (an
// --order file included); `help` is set for --help.
bool parse_koch_arguments(const std::vector<std::string>& arguments, KochJob& job, bool& help, std::string& problem);
std::string koch_usage();

// Fills the folder, saying on stdout what it holds and wrote. The exit
// status: 0 done, 1 not done (the practice text is the learner's own, or a
// file could not be read or written).
int run_koch(const KochJob& job);

}  // namespace taprix
