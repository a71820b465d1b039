// taprix-stats [OPTION]... [FOLDER]: the progress of the practice in a folder.
#include <cstdio>
#include <string>
#include <vector>

#if __has_include(<langinfo.h>)
#include <langinfo.h>
#endif

#include "companions/common/companion.h"
#include "companions/stats/stats_command.h"

namespace {

// Bars of eighth blocks where the terminal's character set has them.
bool unicode_terminal() {
#if __has_include(<langinfo.h>)
    return std::string(nl_langinfo(CODESET)) == "UTF-8";
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    taprix::start_companion();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const taprix::StatsOptions options = taprix::parse_stats_arguments(arguments);
    std::string out, error;
    const int status = taprix::make_stats(options, unicode_terminal(), out, error);
    std::fputs(out.c_str(), stdout);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return status;
}
