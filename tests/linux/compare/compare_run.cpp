/*
 * Plays the steps of a script against a program in a terminal session and gathers its screens,
 * keying log, exit and folder contents. run_script prepares the folder; a Runner then goes through
 * the steps in order, typing keys, waiting for the awaited text and taking the screen. Two files
 * link it with the running program: the keying log, which it reads to learn what sounded, and a
 * mapped seconds value, which it advances so that time limits pass without a real wait. Boundaries
 * noted in the log before keys are sent later sort its lines by step. The first step that fails
 * ends the run.
 */
#include "linux/compare/compare_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "linux/compare/keying_units.h"
#include "support/test_files.h"

namespace taprix::compare {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a sending of the script lasts up to some 15 s, and the machine
// may be loaded. A step only waits this long when its output never comes.
constexpr auto StepTimeout = 60s;
// What the program writes after the awaited text (the rest of a line).
constexpr auto Settle = 150ms;
constexpr auto Poll = 5ms;
// An asked character has sounded once the line has been quiet this long
// after a key-up: its own silences last one unit.
constexpr int AnswerQuietUnits = 8;

// The seconds clock of the preloaded library: one 64-bit value in a shared file.
class ScriptedSeconds {
public:
    // The descriptor can be closed right after mmap because the mapping keeps the file alive by
    // itself. The start value is stored before the constructor returns, so whoever opens the path
    // later finds it instead of the zero that ftruncate left.
    explicit ScriptedSeconds(const std::filesystem::path& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(int64_t)) != 0) throw std::runtime_error("cannot make " + path.string());
        void* shared = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (shared == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
        seconds_ = static_cast<std::atomic<int64_t>*>(shared);
        seconds_->store(ClockStart);
    }
    ~ScriptedSeconds() { munmap(seconds_, sizeof(int64_t)); }
    ScriptedSeconds(const ScriptedSeconds&) = delete;
    ScriptedSeconds& operator=(const ScriptedSeconds&) = delete;

    // Adds and never sets, so the jumps of successive steps pile up: two late answers put the
    // clock 2 x AnswerSeconds ahead.
    void move_on(int64_t seconds) { seconds_->fetch_add(seconds); }

private:
    std::atomic<int64_t>* seconds_ = nullptr;
};

class Runner {
public:
    Runner(const Script& script, const std::filesystem::path& binary, const std::filesystem::path& work)
        : script_(script), log_path_(work / "keys.log"), clock_(work / "seconds"),
          session_({.folder = work / "practice",
                    .environment = {{"TAPRIX_KEYER", "log:" + log_path_.string()},
                                    {"TAPRIX_AUDIO", "wav:" + (work / "sound.wav").string()},
                                    // A binary that keeps a practice record keeps it beside
                                    // the folder, which then holds what both binaries write;
                                    // one without it takes no notice.
                                    {"TAPRIX_RECORD", (work / "record.csv").string()},
                                    {"LD_PRELOAD", TAPRIX_COMPARE_CLOCK_LIBRARY},
                                    {"COMPARE_SECONDS_CLOCK", (work / "seconds").string()},
                                    {"TZ", "UTC"},
                                    // A sanitized binary takes the preloaded clock too.
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                    .binary = binary.string()}),
          unit_seconds_(unit_seconds(script.calibration, script.speed_cpm)) {}

    // The record of a failed step is pushed before the run stops, so record.steps may be shorter
    // than the script, and its last entry then shows the screen at the failure. problem_ gives the
    // reason where a wait other than the one for the step's text noted one.
    void run(RunRecord& record) {
        for (std::size_t index = 0; index < script_.steps.size(); ++index) {
            record.steps.push_back(run_step(index));
            if (!record.steps.back().reached) {
                record.problem = "step " + std::to_string(index + 1) + " did not end: " +
                                 (problem_.empty() ? "no \"" + script_.steps[index].until + "\"" : problem_);
                return;
            }
        }
        record.exit = session_.wait_exit();
        if (!record.exit) record.problem = "the program did not end after the last step";
    }

    std::map<std::size_t, std::vector<testing::KeyingLine>> keying() const {
        const std::vector<testing::KeyingLine> lines = testing::parse_keying_log(testing::read_file(log_path_));
        std::map<std::size_t, std::vector<testing::KeyingLine>> by_step;
        std::size_t step = 0;  // before the first key: the start
        std::size_t next = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            while (next < boundaries_.size() && boundaries_[next].line <= i) step = boundaries_[next++].step;
            by_step[step].push_back(lines[i]);
        }
        return by_step;
    }

private:
    struct Boundary {
        std::size_t line;  // the first line of the log after it
        std::size_t step;
    };

    StepRecord run_step(std::size_t index) {
        const Step& step = script_.steps[index];
        // Set before the step acts, since both the quiet time and the decoding are measured in
        // this unit. A speed of 0 keeps the unit of the steps before.
        if (step.speed_cpm > 0) unit_seconds_ = unit_seconds(script_.calibration, step.speed_cpm);
        const std::size_t output_start = session_.output().size();
        StepRecord record;
        // An act that fails skips the wait for the text, and an empty text counts as come at once.
        // The screen is taken below in either case.
        record.reached = act_and_type(index) && (step.until.empty() || session_.wait_for(step.until, StepTimeout));
        session_.read_for(Settle);
        record.screen = session_.screen_text();
        record.cursor_row = session_.cursor_row();
        record.cursor_column = session_.cursor_column();
        record.typescript = session_.output().substr(output_start);
        return record;
    }

    // False when what the step waits for before or after its keys never came.
    bool act_and_type(std::size_t index) {
        const Step& step = script_.steps[index];
        std::string keys = step.keys;
        switch (step.act) {
        case Act::answer_right:
        case Act::answer_right_upper:
        case Act::answer_wrong:
        case Act::answer_space:
        case Act::answer_late: {
            if (!wait_until_sounded(AnswerQuietUnits)) return false;
            // Only the lines after the last boundary are decoded, so the character of an earlier
            // question cannot mix with this one.
            const char asked = decode_character(lines_since_boundary(), unit_seconds_);
            if (asked == 0) {
                problem_ = "the asked character could not be read from the keying log";
                return false;
            }
            if (step.act == Act::answer_right) keys = std::string(1, to_lower(asked));
            if (step.act == Act::answer_right_upper) keys = std::string(1, asked);
            // E is wrong for whatever was asked except E itself, which gets T instead.
            if (step.act == Act::answer_wrong) keys = asked == 'E' ? "T" : "E";
            if (step.act == Act::answer_space) keys = " ";
            if (step.act == Act::answer_late) {
                // The boundary comes before the jump, so that what the program writes on running
                // out of time belongs to this step. Such a step carries no keys, so nothing is
                // typed.
                mark_boundary(index);
                clock_.move_on(AnswerSeconds);
            }
            break;
        }
        default: break;
        }
        // A line is typed only once the terminal is in canonical mode; sent earlier, its
        // characters could be taken as single keys by whatever still reads key by key.
        if (step.line && !wait_for_line_mode()) return false;
        if (!keys.empty()) {
            // Marked before sending, or the program's first writes in reply could be counted to
            // the step before.
            mark_boundary(index);
            session_.send(keys);
        }
        switch (step.act) {
        case Act::measure_speed:
            if (!session_.wait_for("Wait a moment, please.", StepTimeout)) return false;
            // The trial's first clock reading comes right after the text; the
            // trial itself lasts some 9.6 s.
            session_.read_for(1s);
            clock_.move_on(MeasureSeconds);
            return true;
        case Act::time_sending:
            // The jump has to fall after the sending has begun, and the first key-down in the log
            // is the sign of that.
            if (!wait_for_log([](const std::vector<testing::KeyingLine>& lines) {
                    return !testing::key_down_times(lines).empty();
                })) {
                problem_ = "the sending's first key-down never came";
                return false;
            }
            clock_.move_on(SendingSeconds);
            return true;
        case Act::after_sounding: return wait_until_sounded(QuietUnits);
        default: return true;
        }
    }

    static char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    // With no boundary yet, the whole log counts. The start is held to the number of parsed lines,
    // so the range is empty rather than out of bounds when nothing new has come.
    std::vector<testing::KeyingLine> lines_since_boundary() const {
        const std::vector<testing::KeyingLine> lines = testing::parse_keying_log(complete_lines());
        const std::size_t from = boundaries_.empty() ? 0 : boundaries_.back().line;
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
    }

    std::string complete_lines() const {
        std::string text = testing::read_file(log_path_);
        // The program may be in the middle of a write, so a last line without its newline is cut
        // off; a text with no newline at all becomes empty.
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        return text;
    }

    // The count of complete lines is also the index of the next one: after three lines the
    // boundary is 3.
    void mark_boundary(std::size_t step) {
        const std::string text = complete_lines();
        boundaries_.push_back({static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), step});
    }

    // The log is tried before the program is asked whether it still runs, so an ended program can
    // satisfy the wait with what it left. Pausing in read_for instead of a plain sleep keeps
    // taking in the program's output.
    template <typename Ready>
    bool wait_for_log(Ready ready) {
        const auto deadline = Clock::now() + StepTimeout;
        while (Clock::now() < deadline) {
            if (ready(lines_since_boundary())) return true;
            if (!session_.running()) return false;
            session_.read_for(std::chrono::duration_cast<std::chrono::milliseconds>(Poll));
        }
        return false;
    }

    // Until the line went down after a key-down and then stayed quiet for `units`.
    bool wait_until_sounded(int units) {
        // At a unit of 32.375 ms (259 x 125 us), 8 units make a quiet time of 259 ms.
        const auto quiet = std::chrono::duration<double>(units * unit_seconds_);
        std::size_t seen = 0;
        auto changed = Clock::now();
        const bool sounded = wait_for_log([&](const std::vector<testing::KeyingLine>& lines) {
            // Each growth of the log starts the quiet time afresh, counted from when it was
            // noticed.
            if (lines.size() != seen) {
                seen = lines.size();
                changed = Clock::now();
            }
            return !testing::key_down_times(lines).empty() && lines.back().byte == 0 &&
                   Clock::now() - changed >= quiet;
        });
        if (!sounded) problem_ = "no sounding that ended came";
        return sounded;
    }

    bool wait_for_line_mode() {
        const auto deadline = Clock::now() + StepTimeout;
        while ((session_.modes_now().c_lflag & ICANON) == 0) {
            if (Clock::now() >= deadline || !session_.running()) {
                problem_ = "the program did not ask for a typed line";
                return false;
            }
            session_.read_for(std::chrono::duration_cast<std::chrono::milliseconds>(Poll));
        }
        return true;
    }

    const Script& script_;
    std::filesystem::path log_path_;
    // Declared before session_, so the clock file exists with its start value before the session
    // is made, and is unmapped only after the session is gone.
    ScriptedSeconds clock_;
    testing::PtySession session_;
    double unit_seconds_;
    std::vector<Boundary> boundaries_;
    std::string problem_;
};

}  // namespace

// Exceptions end up in record.problem, and the steps gathered before one are kept because the
// Runner fills the record in place. The Runner is destroyed with the try block, before the folder
// is read.
RunRecord run_script(const Script& script, const std::filesystem::path& binary, const std::filesystem::path& work) {
    RunRecord record;
    try {
        std::filesystem::create_directories(work / "practice");
        testing::copy_bundled_data(work / "practice");
        // Removals come before the script's own files, so a name in both ends up present with the
        // script's bytes.
        for (const std::string& name : script.removed) std::filesystem::remove(work / "practice" / name);
        for (const auto& [name, bytes] : script.files) {
            std::filesystem::remove(work / "practice" / name);
            std::ofstream(work / "practice" / name, std::ios::binary) << bytes;
        }
        Runner runner(script, binary, work);
        runner.run(record);
        record.keying = runner.keying();
    } catch (const std::exception& error) {
        record.problem = error.what();
    }
    if (std::filesystem::exists(work / "practice")) record.files = testing::folder_contents(work / "practice");
    // For a reader of a kept comparison: every step's screen as it was.
    std::ofstream screens(work / "screens.txt");
    for (std::size_t i = 0; i < record.steps.size(); ++i)
        screens << "==== step " << i + 1 << ": " << script.steps[i].title << " (cursor at row "
                << record.steps[i].cursor_row << ", column " << record.steps[i].cursor_column << ")\n"
                << record.steps[i].screen;
    return record;
}

}  // namespace taprix::compare
