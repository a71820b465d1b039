// The real binary in a pseudo-terminal, ended from outside while keyboard
// sounding keys the printer lines and the sound: SIGINT, SIGTERM, SIGHUP, the
// terminal closing or any other signal whose default ends a process, at a
// random moment, every other run after SIGSTOP / SIGCONT pairs. Every run must
// leave the terminal modes as they were, the keying line at 00, a whole WAV
// ending in silence and sounding only where the log has the key down, exit
// status 0 and the state files as they were.
// TAPRIX_KILL_RUNS=n sets the number of runs (20 by default; scripts/kill-test
// runs 100); TAPRIX_KILL_SEED=n repeats the runs of one seed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/keying_log.h"
#include "linux/support/menu_steps.h"
#include "linux/support/pty_session.h"
#include "linux/support/wake_probe.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string Settings = "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";
constexpr double UnitSeconds = 0.040;  // 24000 / 75 = 320 loops of 1000 x 125 ns
// The keying line is written when the program runs, the WAV's edges lie on
// their deadlines: the two agree to within how late the machine woke the
// program, at least this much.
constexpr double LeastSlackSeconds = 0.005;
const std::string SoundedText = "PARIS CQ TEST DE JA1ZZZ 599 BK PARIS 73 TU ";

// The ways the program is ended from outside: the terminal's own signals,
// the terminal closing, and every other signal whose default action ends a
// process (number 0: the terminal closes).
struct Ending {
    const char* name;
    int signal;
};
const Ending Endings[] = {
    {"SIGINT", SIGINT},       {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},   {"closed terminal", 0},
    {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF},     {"SIGXCPU", SIGXCPU},     {"SIGXFSZ", SIGXFSZ}, {"SIGPWR", SIGPWR},
    {"SIGSTKFLT", SIGSTKFLT}, {"SIGIO", SIGIO},         {"SIGRTMIN", -1},     {"SIGRTMAX", -2},
};
int signal_of(const Ending& ending) {
    return ending.signal == -1 ? SIGRTMIN : ending.signal == -2 ? SIGRTMAX : ending.signal;
}

// A whole 16-bit mono PCM WAV whose sizes match the file and whose last
// millisecond is silent. Empty when it is, else what is wrong.
std::string check_wav(const std::string& wav) {
    const testing::WavAudio audio = testing::parse_wav(wav);
    if (!audio.valid) return audio.problem;
    if (audio.channels != 1) return "not mono";
    if (audio.riff_bytes != wav.size() - 8) return "RIFF size does not match the file";
    if (audio.declared_bytes != audio.available_bytes) return "data size does not match the file";
    const std::size_t tail = std::min<std::size_t>(audio.samples.size(), static_cast<std::size_t>(audio.sample_rate / 1000));
    if (tail == 0) return "no samples";
    if (std::any_of(audio.samples.end() - static_cast<std::ptrdiff_t>(tail), audio.samples.end(),
                    [](int16_t sample) { return sample != 0; }))
        return "does not end in silence";
    return "";
}

std::string last_line(const std::string& text) {
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    return last;
}

int environment_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

struct Tally {
    int runs = 0, stuck = 0, partial_files = 0, modes_changed = 0, bad_status = 0, unkeyed_sound = 0;
    int not_judged = 0;       // runs whose sound could not be held against the keying log
    double worst_late_ms = 0;  // the worst wake-up of a sleeping thread in those runs
};

// The first mark of the WAV that sounds where the keying log has the key up
// (empty when none): the log's key-down stretches, placed on the WAV by the
// least distance of a mark from its key-down, and widened by `slack_s`: how
// late the machine may have written the log's lines.
std::string sound_where_nothing_was_keyed(const testing::WavAudio& audio,
                                          const std::vector<testing::KeyingLine>& log, double slack_s) {
    const auto marks = testing::find_marks(audio.samples);
    std::vector<std::pair<double, double>> keyed;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].byte != 0 && (keyed.empty() || keyed.back().second >= 0))
            keyed.push_back({log[i].seconds, -1});
        else if (log[i].byte == 0 && !keyed.empty() && keyed.back().second < 0)
            keyed.back().second = log[i].seconds;
    if (marks.empty()) return "";
    if (keyed.empty()) return "sound without any key-down";
    if (keyed.back().second < 0) return "the keying log ends with the key down";
    const double rate = audio.sample_rate;
    // The WAV's edges lie on their deadlines, the log's a little after theirs:
    // the least late of the key-downs (paired in order) places the WAV on
    // the log's clock, so that one late line moves no other mark.
    double offset = static_cast<double>(marks[0].start) / rate - keyed[0].first;
    for (std::size_t i = 1; i < std::min(marks.size(), keyed.size()); ++i)
        offset = std::max(offset, static_cast<double>(marks[i].start) / rate - keyed[i].first);
    for (const auto& mark : marks) {
        const double from = static_cast<double>(mark.start) / rate - offset;
        const double to = static_cast<double>(mark.start + mark.length) / rate - offset;
        const bool covered = std::any_of(keyed.begin(), keyed.end(), [&](const auto& stretch) {
            return from >= stretch.first - slack_s && to <= stretch.second + slack_s;
        });
        // The tone is switched before the keying line: a signal between the
        // two leaves a last mark that the ending cut (the file's 10 ms of
        // silence after it) begun after the last key-up in the log.
        const auto end_of_mark = static_cast<int64_t>(mark.start + mark.length);
        const auto after_cut = static_cast<int64_t>(audio.samples.size()) - end_of_mark;
        const bool cut_by_the_ending = &mark == &marks.back() && std::abs(after_cut - audio.sample_rate / 100) <= 1 &&
                                       from >= keyed.back().second - slack_s;
        if (!covered && !cut_by_the_ending)
            return "a mark from " + std::to_string(from) + " s to " + std::to_string(to) + " s of the log's clock";
    }
    return "";
}

void kill_run(int run, std::mt19937& random, Tally& tally) {
    const Ending& ending = Endings[static_cast<std::size_t>(run) % std::size(Endings)];
    const int delay_ms = static_cast<int>(random() % 1500);
    // Every other run is also stopped (SIGSTOP, which no handler sees) and
    // continued once or twice while it sounds.
    std::vector<std::pair<int, int>> stops;  // after ms of the delay, for ms
    if (run % 2 == 1)
        for (int i = 0; i < 1 + static_cast<int>(random() % 2); ++i)
            stops.push_back({static_cast<int>(random() % 1500), 50 + static_cast<int>(random() % 350)});
    std::sort(stops.begin(), stops.end());
    SCOPED_TRACE(std::string("run ") + std::to_string(run) + ": " + ending.name + " after " +
                 std::to_string(delay_ms) + " ms of sounding, " + std::to_string(stops.size()) + " stops");
    testing::TempFolder base;
    const fs::path folder = base.path() / "practice";
    fs::create_directory(folder);
    testing::copy_bundled_data(folder);
    base.write("practice/TAPRIX.PAR", Settings);
    const auto before = testing::folder_contents(folder);
    const fs::path wav = base.path() / "sound.wav";
    const fs::path log = base.path() / "keying.log";

    testing::PtySession program(
        {.folder = folder, .environment = {{"TAPRIX_AUDIO", "wav:" + wav.string()}, {"TAPRIX_KEYER", "log:" + log.string()}}});
    ++tally.runs;

    ASSERT_TRUE(program.wait_for("番号を選んでください")) << program.output();
    // How late the machine wakes a sleeping thread while the program sounds, up to its end.
    std::optional<testing::WakeProbe> probe(std::in_place, program.pid());
    testing::enter_keyboard_sounding_with_keying(program);
    if (::testing::Test::HasFatalFailure()) return;
    program.send(SoundedText);
    // Sounding has begun once the keying line first goes up (hex digits in either case).
    const auto keyed = [&] {
        const std::string lines = testing::read_file(log);
        return lines.find(" FF") != std::string::npos || lines.find(" ff") != std::string::npos;
    };
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!keyed() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(keyed()) << "the keying line never went up";
    int slept_ms = 0;
    for (const auto& [at_ms, for_ms] : stops) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, at_ms - slept_ms)));
        program.signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(for_ms));
        program.signal(SIGCONT);
        slept_ms = std::max(slept_ms, at_ms) + for_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, delay_ms - slept_ms)));

    if (ending.signal == 0)
        program.close_terminal();
    else
        program.signal(signal_of(ending));
    const auto status = program.wait_exit(10s);
    const double late_ms = probe->worst_late_ms();
    probe.reset();
    if (!status) {
        ++tally.stuck;
        FAIL() << "the program did not end";
    }
    if (!status->exited || status->code != 0) ++tally.bad_status;
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    if (status->exited) {
        EXPECT_EQ(status->code, 0);
    }

    if (ending.signal != 0) {  // a closed terminal has no modes left to restore
        const bool restored = testing::same_terminal_modes(program.modes_before(), program.modes_now());
        if (!restored) ++tally.modes_changed;
        EXPECT_TRUE(restored) << "terminal modes not restored";
    }

    const std::string keying = last_line(testing::read_file(log));
    const std::string wav_problem = check_wav(testing::read_file(wav));
    // A failed run's WAV and keying log are kept for a closer look.
    const auto keep_files = [&] {
        const fs::path kept = fs::temp_directory_path() /
                              ("taprix-kill-run-" + std::to_string(run) + "-" + std::to_string(getpid()));
        fs::create_directories(kept);
        fs::copy_file(wav, kept / "sound.wav", fs::copy_options::overwrite_existing);
        fs::copy_file(log, kept / "keying.log", fs::copy_options::overwrite_existing);
        return kept.string();
    };
    if (!wav_problem.empty()) ADD_FAILURE() << "the WAV and the keying log are kept in " << keep_files();
    if (keying.size() < 3 || keying.substr(keying.size() - 3) != " 00" || !wav_problem.empty()) ++tally.stuck;
    EXPECT_EQ(keying.substr(keying.size() < 3 ? 0 : keying.size() - 3), " 00") << "last keying line: " << keying;
    EXPECT_EQ(wav_problem, "");
    // The WAV ran on through the stops, sounding only what was keyed: to
    // within LeastSlackSeconds, or, where further off, to within the
    // machine's wake-ups in the same run; beyond half a unit a mark could hide
    // in a gap, so the run is not judged.
    const auto audio = testing::read_wav(wav.string());
    const auto lines = testing::parse_keying_log(testing::read_file(log));
    const double slack_s = std::max(LeastSlackSeconds, late_ms / 1000);
    if (!sound_where_nothing_was_keyed(audio, lines, LeastSlackSeconds).empty()) {
        if (slack_s < UnitSeconds / 2) {
            const std::string unkeyed = sound_where_nothing_was_keyed(audio, lines, slack_s);
            if (!unkeyed.empty()) ++tally.unkeyed_sound;
            EXPECT_EQ(unkeyed, "") << "slack " << slack_s * 1000 << " ms; the WAV and the keying log are kept in "
                                   << (unkeyed.empty() ? std::string() : keep_files());
        } else {
            ++tally.not_judged;
            tally.worst_late_ms = std::max(tally.worst_late_ms, late_ms);
        }
    }

    const auto after = testing::folder_contents(folder);
    if (after != before) ++tally.partial_files;
    EXPECT_TRUE(after == before) << "the practice folder changed";
}

}  // namespace

TEST(KillTest, EndedFromOutsideWhileSoundingLeavesNothingStuckOrPartial) {
    if (!std::getenv("TAPRIX_BINARY")) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    const int runs = environment_number("TAPRIX_KILL_RUNS", 20);
    const auto seed = static_cast<uint32_t>(environment_number("TAPRIX_KILL_SEED", 7));
    std::mt19937 random(seed);
    Tally tally;
    for (int run = 0; run < runs && !HasFatalFailure() && !IsSkipped(); ++run) kill_run(run, random, tally);
    std::printf("kill test: %d runs (seed %u): %d stuck, %d with changed files, %d with modes left changed, "
                "%d with a status other than 0, %d with sound where nothing was keyed, %d whose sound was not "
                "judged\n",
                tally.runs, seed, tally.stuck, tally.partial_files, tally.modes_changed, tally.bad_status,
                tally.unkeyed_sound, tally.not_judged);
    if (tally.not_judged > 0)
        GTEST_SKIP() << tally.not_judged << " of " << tally.runs
                     << " runs' sound was not held against the keying line: the machine held a thread back up to "
                     << tally.worst_late_ms << " ms, beyond half a unit (everything else was judged)";
}

}  // namespace taprix
