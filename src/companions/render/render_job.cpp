/*
 * Turns the command line and environment into a RenderJob, then sends that job through the engine
 * on a virtual clock into an audio file. Parsing settles what can be judged without opening the
 * practice text or TAPRIX.PAR, and run_render relies on its checks, such as that of the output
 * extension. The run first gathers every item as text, then sounds the items, then commits the
 * audio, and last writes the same items to the key file. It works through program-wide state
 * (settings, random state, tone, spacing and the installed backends), so the order of its steps
 * matters and two runs cannot overlap in one process.
 */
#include "companions/render/render_job.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "companions/common/arguments.h"
#include "companions/common/companion.h"
#include "companions/render/audio_file.h"
#include "companions/common/folder_parameters.h"
#include "companions/render/virtual_sounding.h"
#include "core/random.h"
#include "core/records.h"
#include "drills/character/random_groups.h"
#include "engine/framing.h"
#include "engine/key_output.h"
#include "engine/morse_table.h"
#include "engine/sender.h"
#include "engine/speed.h"
#include "platform/dos_files.h"
#include "platform/startup.h"
#include "platform/system.h"
#include "platform/wav_format.h"

namespace taprix {

namespace {

constexpr std::size_t longest_line = 500;       // as the practice text allows
constexpr int64_t lead_in_ns = 500'000'000;     // silence before the first sending
constexpr int64_t tail_ns = 500'000'000;        // and after the last
constexpr double text_pause_s = 4;              // the text file drill's wait for a key
constexpr double block_pause_s = 5;             // the block drill's
// The 1 added to the characters is the space after a group: 5 characters by 83 groups gives 6 x 83
// = 498 and passes, 84 groups gives 504 and does not.
constexpr int block_text_limit = 498;           // (characters + 1) x groups, as the block unit menu keeps

// The whole text must be the number, so "12x" and " 12" fail. A number too large for the type,
// such as 40000 for int16_t, is reported by from_chars and not wrapped. `value` may already be
// changed when the range test fails, so callers pass a scratch variable and copy it only on
// success.
template <typename Number>
bool integer_in(std::string_view text, Number lowest, Number highest, Number& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc() && end == text.data() + text.size() && value >= lowest && value <= highest;
}

// The comparisons are written so that a NaN, for which both are false, is refused too.
bool decimal_in(std::string_view text, double lowest, double highest, double& value) {
    return parse_decimal(text, value) && value >= lowest && value <= highest;
}

// The platform's lines begin with the program's name; ours say the command's.
std::string without_program_name(std::string line) {
    constexpr std::string_view prefix = "taprix: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line;
}

// Why a line cannot be sounded as the program would, or "".
std::string line_problem(const std::string& line) {
    // Exactly 500 bytes still pass. An empty line has no problem either, so blank lines of a text
    // and an empty --line are accepted.
    if (line.size() > longest_line) return tr("a line of more than 500 characters");
    for (const char c : line)
        if (c != ' ' && !in_morse_charset(c)) return tr("a character that has no Morse code");
    return {};
}

// The lines of a practice text, read by the program's rules (CRs dropped, a
// byte 26 ends the text, a last line without a line end counts).
bool read_text_lines(const std::string& name, std::vector<std::string>& lines, std::string& problem) {
    InputFile file;
    if (!file.open(name, FileMode::text)) {
        problem = name + ": " +
                  (file.failure() == OpenFailure::missing       ? std::string(tr("no such file"))
                   : file.failure() == OpenFailure::not_regular ? std::string(tr("not a regular file"))
                                                                : std::string(std::strerror(file.failure_error())));
        return false;
    }
    // Three bytes above the limit are asked for, so that a line which is too long can be told from
    // one of just 500 and its line end.
    std::string line;
    // Longer lines are read whole enough to be refused.
    while (file.read_line(line, longest_line + 3)) {
        // back() needs at least one character: a blank line arrives as its bare line end and
        // becomes an empty item once that is removed.
        const bool ended = line.back() == '\n';
        if (ended) line.pop_back();
        if (!ended && line.size() > longest_line) line.push_back('x');  // beyond the limit; the rest is not read
        if (const std::string why = line_problem(line); !why.empty()) {
            // Every earlier line was kept, blank ones included, so the count so far plus one is
            // the line's number in the file: with two lines stored, the message says 3.
            problem = name + ":" + std::to_string(lines.size() + 1) + ": " + why;
            return false;
        }
        lines.push_back(line);
    }
    if (lines.empty()) {
        problem = name + ": " + tr("no line to sound");
        return false;
    }
    return true;
}

}  // namespace

std::string render_usage() {
    std::string usage = tr(
        "Usage: taprix-render [OPTIONS] TEXTFILE OUTFILE\n"
        "       taprix-render [OPTIONS] --line TEXT OUTFILE\n"
        "       taprix-render [OPTIONS] --groups BLOCKS OUTFILE\n"
        "Renders Morse practice into an audio file, faster than real time, exactly\n"
        "as taprix would sound it: the lines of a practice text in order, one line,\n"
        "or blocks of random groups as the block drill makes them. The speed, the\n"
        "tone and the block drill's settings come from TAPRIX.PAR of the current\n"
        "folder; the spacing and the tone's shape, noise and fading from\n"
        "TAPRIX_SPACING, TAPRIX_WAVE, TAPRIX_NOISE and TAPRIX_FADING, as for taprix.\n"
        "\n"
        "  --speed CPM       characters per minute (10 or more)\n"
        "  --tone HZ         the tone, 400 to 2000 Hz\n"
        "  --spacing RULE    original, standard or farnsworth:CPM\n"
        "  --wave SHAPE      square, sine or sine:MS (rise and fall of 1 to 10 ms)\n"
        "  --noise SNR       noise around the tone at SNR dB in 500 Hz (-10 to 40)\n"
        "  --fading SECONDS  the tone fades in and out over about SECONDS (1 to 60)\n"
        "  --repeat N        each line or block N times (lines: TAPRIX.PAR's count)\n"
        "  --pause SECONDS   silence after each one (4 after a line, 5 after a block)\n"
        "  --size CxG        blocks of G groups of C characters (as TAPRIX.PAR says)\n"
        "  --kind K          1 letters, 2 digits, 3 symbols, 4 letters and digits,\n"
        "                    5 letters, digits and symbols\n"
        "  --framed          HR HR = before and + after each block\n"
        "  --seed N          the same random groups again (a new draw each run)\n"
        "  --key FILE        also writes the text sounded, one line each\n"
        "\n"
        "OUTFILE's extension names the format: .wav (16-bit, 48000 Hz, as taprix's\n"
        "own WAV)");
    // The text above stops in mid-sentence after "own WAV)"; either ending completes it and adds
    // the last line end.
    usage += format_available(AudioFormat::mp3) ? tr(", .flac, .ogg (Vorbis), .opus or .mp3.\n")
                                                : tr("; this build writes WAV only.\n");
    return usage;
}

bool parse_render_arguments(const std::vector<std::string>& arguments,
                            const std::function<const char*(const char*)>& lookup, RenderJob& job, bool& help,
                            std::string& problem) {
    // Starting from a fresh job keeps nothing of an earlier parse. When `help` comes back true the
    // job may be half filled, so the caller must look at `help` before using it.
    job = RenderJob{};
    help = false;
    const auto value_of = [&lookup](const char* name) {
        const char* value = lookup(name);
        // An unset variable counts as an empty one, since a string_view cannot be made from a null
        // pointer.
        return std::string_view(value == nullptr ? "" : value);
    };
    std::string setting_error;
    // The environment goes into job.sound before any option is read, so that --wave, --noise,
    // --fading and --spacing can override it. The chain stops at the first setting refused, and
    // that one is reported.
    if (!parse_wave("TAPRIX_WAVE", value_of("TAPRIX_WAVE"), job.sound, setting_error) ||
        !parse_noise("TAPRIX_NOISE", value_of("TAPRIX_NOISE"), job.sound, setting_error) ||
        !parse_fading("TAPRIX_FADING", value_of("TAPRIX_FADING"), job.sound, setting_error) ||
        !parse_spacing("TAPRIX_SPACING", value_of("TAPRIX_SPACING"), job.sound, setting_error) ||
        !parse_clock_family("TAPRIX_CLOCK_FAMILY", value_of("TAPRIX_CLOCK_FAMILY"), job.sound, setting_error)) {
        problem = without_program_name(setting_error);
        return false;
    }

    std::vector<std::string> operands;
    bool line_given = false;
    bool groups_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        // Only arguments in option position are tested: in "--line --help" the second word is
        // taken as the value of --line and never gets here.
        if (asks_for_help(option)) {
            help = true;
            return true;
        }
        if (option == "--") {
            // The + 1 skips the "--" itself. All that follows is an operand, even a file name that
            // begins with two dashes.
            operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        // A single dash does not make an option: "-x" is taken as a file name.
        if (option.size() < 2 || option.compare(0, 2, "--") != 0) {
            operands.push_back(option);
            continue;
        }
        // Handled before the value is looked for, as it takes none; otherwise it would swallow the
        // next argument.
        if (option == "--framed") {
            job.framed = true;
            continue;
        }
        // --option VALUE or --option=VALUE
        std::string value;
        // The first equals sign divides, so "--line=A=B" gives the value "A=B". In the other form
        // the next argument is consumed by the ++i, whatever it looks like.
        if (const auto equals = option.find('='); equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            problem = formatted(tr("%s needs a value"), option.c_str());
            return false;
        }
        // Returns false so that a branch can report and leave in one statement. Both forms of an
        // option give the same message, as "--speed=5: a speed of 10 CPM or more".
        const auto refused = [&](const std::string& what) {
            problem = option + "=" + value + ": " + what;
            return false;
        };
        int16_t number16 = 0;
        int number = 0;
        double decimal = 0;
        uint32_t seed = 0;
        if (option == "--speed") {
            if (!integer_in<int16_t>(value, 10, 32767, number16)) return refused(tr("a speed of 10 CPM or more"));
            job.speed_cpm = number16;
        } else if (option == "--tone") {
            if (!integer_in<int16_t>(value, 400, 2000, number16)) return refused(tr("a tone of 400 to 2000 Hz"));
            job.tone_hz = number16;
        } else if (option == "--repeat") {
            if (!integer_in<int16_t>(value, 1, 1000, number16)) return refused(tr("a count of 1 to 1000"));
            job.repeat = number16;
        } else if (option == "--pause") {
            if (!decimal_in(value, 0, 600, decimal)) return refused(tr("seconds from 0 to 600"));
            job.pause_s = decimal;
        } else if (option == "--size") {
            const auto cross = value.find_first_of("xX*");
            int16_t chars = 0;
            int16_t groups = 0;
            // The single bounds are the product limit with the other number at 1: (497 + 1) x 1
            // and (1 + 1) x 249 are both 498. "5x20" gives 6 x 20 = 120 and passes; "5x5x5" fails,
            // because "5x5" is left for the groups.
            if (cross == std::string::npos || !integer_in<int16_t>(value.substr(0, cross), 1, 497, chars) ||
                !integer_in<int16_t>(value.substr(cross + 1), 1, 249, groups) ||
                (chars + 1) * groups > block_text_limit)
                return refused(tr("CxG with (C + 1) x G at most 498, as the block drill allows"));
            job.chars_per_group = chars;
            job.groups_per_block = groups;
        } else if (option == "--kind") {
            if (!integer_in(value, 1, 5, number)) return refused(tr("1 to 5, as the block drill's menu"));
            // The menu counts from 1 and the stored kind from 0: --kind 4 is kept as 3.
            job.kind = static_cast<int16_t>(number - 1);
        } else if (option == "--seed") {
            if (!integer_in<uint32_t>(value, 0, 0xFFFFFFFFu, seed)) return refused(tr("a number from 0 to 4294967295"));
            job.seed = seed;
        } else if (option == "--key") {
            if (value.empty()) return refused(tr("a file name"));
            job.key_file = value;
        } else if (option == "--line") {
            if (const std::string why = line_problem(value); !why.empty()) return refused(why);
            job.line = value;
            // A flag is needed because an empty job.line is also a valid line.
            line_given = true;
        } else if (option == "--groups") {
            if (!integer_in(value, 1, 100000, number)) return refused(tr("a number of blocks from 1 to 100000"));
            job.blocks = number;
            groups_given = true;
        } else if (option == "--spacing" || option == "--wave" || option == "--noise" || option == "--fading") {
            // The environment's parsers are used again with the option's name for their messages.
            // They write into job.sound, so a later option replaces an earlier one.
            const bool usable = option == "--spacing" ? parse_spacing("--spacing", value, job.sound, setting_error)
                                : option == "--wave"  ? parse_wave("--wave", value, job.sound, setting_error)
                                : option == "--noise" ? parse_noise("--noise", value, job.sound, setting_error)
                                                      : parse_fading("--fading", value, job.sound, setting_error);
            if (!usable) {
                problem = without_program_name(setting_error);
                return false;
            }
        } else {
            problem = formatted(tr("no such option %s"), option.c_str());
            return false;
        }
    }
    // Tested after the loop, since the two options may come in either order.
    if (line_given && groups_given) {
        problem = tr("--line and --groups cannot be given together");
        return false;
    }
    const std::size_t wanted = line_given || groups_given ? 1 : 2;
    if (operands.size() != wanted) {
        problem = wanted == 1 ? tr("give OUTFILE (and no TEXTFILE with --line or --groups)")
                              : tr("give TEXTFILE and OUTFILE");
        return false;
    }
    job.source = line_given ? RenderJob::Source::line : groups_given ? RenderJob::Source::groups
                                                                      : RenderJob::Source::text_file;
    if (job.source == RenderJob::Source::text_file) job.text_file = operands[0];
    // OUTFILE is the last operand whether there are one or two.
    job.out_file = operands.back();
    // run_render dereferences format_of(job.out_file) without a test, so a name without a known
    // extension must be stopped here.
    const auto format = format_of(job.out_file);
    if (!format) {
        problem = job.out_file + ": " + tr("the extension names no format (.wav, .flac, .ogg, .opus, .mp3)");
        return false;
    }
    if (!format_available(*format)) {
        problem = job.out_file + ": " + tr("this build writes WAV only, not ") + format_name(*format);
        return false;
    }
    // With --line or --groups text_file is empty, and a key file name that is given never equals
    // it.
    if (!job.key_file.empty() && (job.key_file == job.out_file || job.key_file == job.text_file)) {
        problem = tr("the key file must be a file of its own");
        return false;
    }
    return true;
}

int run_render(const RenderJob& job) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "taprix-render: %s\n", why.c_str());
        return 1;
    };
    const AudioFormat format = *format_of(job.out_file);
    // Asked before rendering, so that a long run is not spent on a key file that cannot be
    // written. Links are followed first, so that the file they lead to is the one judged.
    if (!job.key_file.empty() && write_access(follow_links(job.key_file)) == WriteAccess::refused)
        return fail(job.key_file + ": " + tr("cannot be written"));

    Settings parameters;
    bool found = false;
    std::string problem;
    // Read into a local copy: a failure here leaves the global settings as they were.
    if (!read_folder_parameters("", parameters, found, problem)) return fail(problem);
    reset_records();
    settings = parameters;
    if (job.speed_cpm) settings.speed_cpm = *job.speed_cpm;
    if (job.tone_hz) settings.tone_hz = *job.tone_hz;
    // Tested after the override, so --tone, which is at least 400, rescues a folder whose tone is
    // 0 or less.
    if (settings.tone_hz <= 0) return fail(tr("the tone is silent (TAPRIX.PAR): give one with --tone"));
    // Must follow the assignments above, so that it works from the speed of this job and not from
    // an earlier one.
    derive_unit_count();

    // What is sounded, one item after another.
    std::vector<std::string> items;
    int16_t repeat = 1;
    double pause_s = text_pause_s;
    switch (job.source) {
    case RenderJob::Source::text_file:
        if (!read_text_lines(job.text_file, items, problem)) return fail(problem);
        // A stored count of 0 or less still sounds each line once.
        repeat = std::max<int16_t>(settings.text_repeat, 1);
        break;
    case RenderJob::Source::line: items.push_back(job.line); break;
    case RenderJob::Source::groups: {
        const int16_t chars = job.chars_per_group.value_or(settings.block_chars);
        const int16_t groups = job.groups_per_block.value_or(settings.block_count);
        // A --size pair has passed this limit already; the test is for values from TAPRIX.PAR,
        // which can also be zero or negative.
        if (chars < 1 || groups < 1 || (int32_t{chars} + 1) * groups > block_text_limit)
            return fail(tr("TAPRIX.PAR's block size is beyond the block drill's limit: give one with --size"));
        // Seeded once, before the loop: the blocks then continue one random sequence, and the same
        // seed with the same size, kind and number of blocks draws the same text. Seeding inside
        // the loop with --seed would make all blocks alike.
        set_random_state(job.seed.value_or(std::random_device{}()));
        for (int block = 0; block < job.blocks; ++block) {
            std::string text;
            make_random_groups(chars, groups, job.kind.value_or(settings.char_kind), text);
            int16_t count = 0;
            // Framing comes before the item is stored, so that the key file shows the frame as
            // well. The count is required by the call but not used here.
            if (job.framed) frame_text(text, count);
            items.push_back(text);
        }
        pause_s = block_pause_s;
        break;
    }
    }
    // Applied after the switch, so that an option beats the default of every source.
    if (job.repeat) repeat = *job.repeat;
    if (job.pause_s) pause_s = *job.pause_s;

    AudioFile file;
    // Opened only when all items are ready, so a text that is refused never creates a temporary
    // file. On a later failure the destructor of `file` removes it.
    if (!file.open(job.out_file, format, problem)) return fail(problem);
    bool sounded = false;
    int64_t samples = 0;
    {
        // The inner block bounds the life of the installed backends: `sounding` writes into
        // `file`, so it must be gone before the commit, and its results are copied out before it
        // ends.
        VirtualSounding sounding(tone_style(job.sound), job.sound.clock_family, file);
        set_sending_spacing(job.sound.spacing);
        set_tone(settings.tone_hz);
        // The silence also leaves room for a sine's rise, which starts up to 10 ms before its
        // edge.
        sounding.pause(lead_in_ns);
        // 2.5 s becomes 2,500,000,000 ns, which is already beyond 32 bits.
        const int64_t pause_ns = std::llround(pause_s * 1e9);
        for (std::size_t item = 0; item < items.size(); ++item) {
            for (int16_t sending = 0; sending < repeat; ++sending) {
                // The pause goes before each sending except the first, so none follows the last,
                // where the tail takes its place. Three items sent twice make six sendings and
                // five pauses, 20 s at the default for lines.
                if (item > 0 || sending > 0) sounding.pause(pause_ns);
                send_text(items[item]);
            }
        }
        // Renders what still lies behind the clock, plus the tail. False means that a write to the
        // file failed at some point; the renderer stops at the first such failure, though the
        // items are still sent.
        sounded = sounding.finish(tail_ns);
        samples = sounding.samples();
        set_sending_spacing({});
    }
    if (!sounded) return fail(job.out_file + ": " + file.problem());
    if (!file.commit(problem)) return fail(problem);

    if (!job.key_file.empty()) {
        ReplacingFile key;
        bool written = key.open(job.key_file, FileMode::text);
        if (written) {
            // Each item is written once, however often it was repeated in the sound.
            for (const std::string& item : items) key.write(item + "\n");
            written = key.commit();
        }
        if (!written) return fail(job.key_file + ": " + tr("cannot be written"));
    }
    // Whole seconds, the fraction dropped, with the lead-in, pauses and tail counted. At 48000 Hz,
    // 178,800,000 samples are 3725 s: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5, shown as
    // 1:02:05.
    const int64_t seconds = samples / WavSampleRate;
    std::printf(tr("taprix-render: wrote %s (%s, %d:%02d:%02d)\n"), job.out_file.c_str(), format_name(format),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return 0;
}

}  // namespace taprix
