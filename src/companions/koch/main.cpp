// taprix-koch [--order FILE] LESSON [FOLDER]: a practice folder for a Koch
// lesson (koch_command.h).
#include <cstdio>
#include <string>
#include <vector>

#include "companions/common/companion.h"
#include "companions/koch/koch_command.h"

int main(int argc, char** argv) {
    taprix::start_companion();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    taprix::KochJob job;
    bool help = false;
    std::string problem;
    if (!taprix::parse_koch_arguments(arguments, job, help, problem)) taprix::refuse_arguments("taprix-koch", problem);
    if (help) {
        std::fputs(taprix::koch_usage().c_str(), stdout);
        return 0;
    }
    return taprix::run_koch(job);
}
