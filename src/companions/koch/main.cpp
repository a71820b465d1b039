// taprix-koch [--order FILE] LESSON [FOLDER]: a practice folder for a Koch
// lesson (koch_command.h).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "companions/common/companion.h"
#include "companions/koch/koch_command.h"
#include "platform/system.h"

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
    // taprix reads the word lists at its start and the practice text's line
    // offsets at menu 4: files replaced under a running taprix would give it
    // words and lines at offsets that are no longer theirs. The folder's lock
    // of taprix is taken for this command's life, or the command refuses.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::u8path(job.folder);
    if (fs::is_directory(folder, error)) {
        const fs::path here = fs::current_path(error);
        fs::current_path(folder, error);
        const bool taken = error || taprix::take_current_folder();
        fs::current_path(here, error);
        if (!taken) {
            std::fprintf(stderr, "%s\n",
                         (std::string("taprix-koch: ") + job.folder + ": " +
                          taprix::tr("taprix is running in this folder; quit it (9) first"))
                             .c_str());
            return 1;
        }
    }
    return taprix::run_koch(job);
}
