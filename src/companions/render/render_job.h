// taprix-render: practice rendered to an audio file faster than real time,
// through the program's engine and renderer on a virtual clock (see
// virtual_sounding.h), with the practice folder's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/startup.h"

namespace taprix {

struct RenderJob {
    enum class Source { text_file, line, groups };
    Source source = Source::text_file;
    std::string text_file;  // Source::text_file
    std::string line;       // Source::line
    int blocks = 0;         // Source::groups: how many blocks
    std::string out_file;
    std::string key_file;   // the text sounded, one item a line; none when empty
    // What the practice folder's TAPRIX.PAR says unless given.
    std::optional<int16_t> speed_cpm;
    std::optional<int16_t> tone_hz;
    std::optional<int16_t> repeat;           // sendings of each item
    std::optional<double> pause_s;           // silence after each sending
    std::optional<int16_t> chars_per_group;  // groups
    std::optional<int16_t> groups_per_block;
    std::optional<int16_t> kind;             // CharacterKind
    bool framed = false;                     // HR HR = ... + around each block
    std::optional<uint32_t> seed;            // of the random groups
    // TAPRIX_WAVE, TAPRIX_NOISE, TAPRIX_SPACING, TAPRIX_CLOCK_FAMILY as the
    // environment sets them, then as the options do.
    PlatformSettings sound;
};

// The job the arguments ask for. False with one line in `problem` for
// arguments that cannot be used; `help` is set for --help.
bool parse_render_arguments(const std::vector<std::string>& arguments,
                            const std::function<const char*(const char*)>& lookup, RenderJob& job, bool& help,
                            std::string& problem);

// The usage text of --help.
std::string render_usage();

// Renders the job in the current folder, saying on stdout what it wrote
// and on stderr what went wrong. The exit status: 0 done, 1 not done
// (nothing was written in place of the output or key file).
int run_render(const RenderJob& job);

}  // namespace taprix
