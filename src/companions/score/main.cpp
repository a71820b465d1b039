// taprix-score [OPTION]... [FOLDER]: a copy typed in, marked against what was sent.
#include <cstdio>
#include <string>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#define TAPRIX_INPUT_IS_TERMINAL() (::isatty(0) == 1)
#else
#include <io.h>
#define TAPRIX_INPUT_IS_TERMINAL() (::_isatty(0) != 0)
#endif

#include "companions/common/companion.h"
#include "companions/common/practice_files.h"
#include "companions/score/score_command.h"

namespace {

// Typed at a terminal, the copy ends with an empty line (or the end of
// input); from a pipe or a file it is everything.
std::string read_copy(bool typed) {
    std::string copy;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        const std::string line(buffer);
        if (typed && (line == "\n" || line == "\r\n")) break;
        copy += line;
    }
    return copy;
}

}  // namespace

int main(int argc, char** argv) {
    taprix::start_companion();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const taprix::ScoreOptions options = taprix::parse_score_arguments(arguments);
    std::string sent, error;
    const taprix::RecordItem* item = nullptr;
    std::vector<taprix::RecordItem> items;
    if (!taprix::find_sent_text(options, sent, item, error, items)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string source = item ? taprix::scored_item_line(*item) : taprix::scored_file_line(options.text);
    std::string copy;
    if (!options.copy.empty()) {
        std::string problem;
        bool missing = false;
        if (!taprix::read_practice_file(options.copy, copy, problem, missing)) {
            std::fprintf(stderr, "%s: %s\n", taprix::ScoreCommand, problem.c_str());
            return 1;
        }
    } else {
        const bool typed = TAPRIX_INPUT_IS_TERMINAL();
        // What is marked, but not its text: that is for after the copy.
        if (typed) std::fprintf(stderr, "%s\n%s\n", source.c_str(), taprix::tr("Type your copy, then an empty line:"));
        copy = read_copy(typed);
    }
    bool framing_left_out = false;
    if (item) sent = taprix::sent_text_of(*item, copy, framing_left_out);
    taprix::Score score;
    if (!taprix::score_copy(sent, copy, options.rule, score)) {
        std::fprintf(stderr, "%s: %s\n", taprix::ScoreCommand, taprix::tr("the texts are too long to align"));
        return 1;
    }
    std::fputs(taprix::score_report(score, options.rule, source, framing_left_out).c_str(), stdout);
    return 0;
}
