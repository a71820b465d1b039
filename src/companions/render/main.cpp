// taprix-render [OPTIONS] TEXTFILE OUTFILE: practice rendered to an audio
// file faster than real time, as taprix would sound it (render_job.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/companion.h"
#include "companions/render/render_job.h"
#include "platform/system.h"

namespace {

// Ended from outside: the half-written file goes, the old one stays.
// Async-signal-safe: an unlink and _Exit.
extern "C" void end_on_signal(int signal_number) {
    taprix::remove_published_temporary();
    std::_Exit(128 + signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    taprix::start_companion();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    taprix::RenderJob job;
    bool help = false;
    std::string problem;
    if (!taprix::parse_render_arguments(arguments, taprix::environment_variable, job, help, problem))
        taprix::refuse_arguments("taprix-render", problem);
    if (help) {
        std::fputs(taprix::render_usage().c_str(), stdout);
        return 0;
    }
    for (const int signal_number : {SIGINT, SIGTERM
#ifdef SIGHUP
                                    ,
                                    SIGHUP
#endif
         })
        std::signal(signal_number, end_on_signal);
    return taprix::run_render(job);
}
