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

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/keying_log.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string Settings = "24000\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n";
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

std::string read_file(const fs::path& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = read_file(entry.path());
    return contents;
}

// The program on the slave side of a pseudo-terminal; the test holds the master
// (the keyboard and screen) and a handle on the slave (to read its modes).
class PtyProgram {
public:
    PtyProgram(const std::string& binary, const fs::path& folder, const std::map<std::string, std::string>& env) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
            ::close(master_);
            ::close(slave_);
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::setenv("TERM", "xterm", 1);
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyProgram() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close_master();
        if (slave_ >= 0) ::close(slave_);
    }

    int slave() const { return slave_; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    void type(const std::string& keys) {
        if (master_ >= 0) (void)!::write(master_, keys.data(), keys.size());
    }
    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // Reads what the program wrote until `text` stands after `from`.
    bool wait_for(const std::string& text, std::size_t from, double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (output_.find(text, from) == std::string::npos) {
            if (Clock::now() > until || !drain(20) || ended()) {
                drain(0);
                return output_.find(text, from) != std::string::npos;
            }
        }
        return true;
    }
    // Waits for the end of the program, reading its output meanwhile.
    std::optional<int> wait_exit(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (ended()) return status_;
            if (!drain(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    bool ended() {
        if (reaped_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = status;
        return true;
    }
    // False once the terminal has nothing more to give (closed or hung up).
    bool drain(int milliseconds) {
        if (master_ < 0) return false;
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && errno == EAGAIN;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_;
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A whole 16-bit mono PCM WAV whose sizes match the file and whose last
// millisecond is silent. Empty when it is, else what is wrong.
std::string check_wav(const std::string& wav) {
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return "no RIFF/WAVE header";
    if (little_endian(wav, 4, 4) != wav.size() - 8) return "RIFF size does not match the file";
    std::size_t at = 12;
    uint32_t rate = 0;
    while (at + 8 <= wav.size()) {
        const std::string id = wav.substr(at, 4);
        const uint32_t size = little_endian(wav, at + 4, 4);
        if (id == "fmt ") {
            if (little_endian(wav, at + 8, 2) != 1 || little_endian(wav, at + 10, 2) != 1 ||
                little_endian(wav, at + 22, 2) != 16)
                return "not 16-bit mono PCM";
            rate = little_endian(wav, at + 12, 4);
        } else if (id == "data") {
            if (at + 8 + size != wav.size()) return "data size does not match the file";
            if (rate == 0) return "data before fmt";
            const std::size_t samples = size / 2;
            const std::size_t tail = std::min<std::size_t>(samples, rate / 1000);
            if (tail == 0) return "no samples";
            for (std::size_t i = samples - tail; i < samples; ++i)
                if (little_endian(wav, at + 8 + 2 * i, 2) != 0) return "does not end in silence";
            return "";
        }
        at += 8 + size + (size & 1);
    }
    return "no data chunk";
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

fs::path bundled_data_folder() {
    if (const char* source = std::getenv("TAPRIX_SOURCE_DIR")) return fs::path(source) / "data";
    return fs::path(__FILE__).parent_path().parent_path() / "data";
}

struct Tally {
    int runs = 0, stuck = 0, partial_files = 0, modes_changed = 0, bad_status = 0, unkeyed_sound = 0;
};

// The first mark of the WAV that sounds where the keying log has the key up
// (empty when none): the log's key-down stretches, placed on the WAV by the
// distance of the first mark from the first key-down, and widened by
// `slack_s` for the scheduling of a loaded machine.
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
    const double offset = static_cast<double>(marks[0].start) / rate - keyed[0].first;
    for (const auto& mark : marks) {
        const double from = static_cast<double>(mark.start) / rate - offset;
        const double to = static_cast<double>(mark.start + mark.length) / rate - offset;
        const bool covered = std::any_of(keyed.begin(), keyed.end(), [&](const auto& stretch) {
            return from >= stretch.first - slack_s && to <= stretch.second + slack_s;
        });
        if (!covered)
            return "a mark from " + std::to_string(from) + " s to " + std::to_string(to) + " s of the log's clock";
    }
    return "";
}

void kill_run(const std::string& binary, int run, std::mt19937& random, Tally& tally) {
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
    for (const auto& entry : fs::directory_iterator(bundled_data_folder()))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / entry.path().filename());
    {
        std::FILE* par = std::fopen((folder / "TAPRIX.PAR").c_str(), "wb");
        std::fwrite(Settings.data(), 1, Settings.size(), par);
        std::fclose(par);
    }
    const auto before = folder_contents(folder);
    const fs::path wav = base.path() / "sound.wav";
    const fs::path log = base.path() / "keying.log";

    PtyProgram program(binary, folder,
                       {{"TAPRIX_AUDIO", "wav:" + wav.string()}, {"TAPRIX_KEYER", "log:" + log.string()}});
    termios modes_before{};
    ASSERT_EQ(::tcgetattr(program.slave(), &modes_before), 0);
    ++tally.runs;

    const bool started = program.wait_for("番号を選んでください", 0, 10);
    if (!started && program.output().find("wav:") != std::string::npos &&
        program.output().find("not available in this build") != std::string::npos)
        GTEST_SKIP() << "this build has no WAV output: " << program.output();
    ASSERT_TRUE(started) << program.output();
    std::size_t mark = program.output().size();
    program.type("8");
    ASSERT_TRUE(program.wait_for("(Now:OFF)", mark, 5)) << program.output();
    mark = program.output().size();
    program.type("3");
    ASSERT_TRUE(program.wait_for("(Now:ON)", mark, 5)) << program.output();
    mark = program.output().size();
    program.type("\r");
    ASSERT_TRUE(program.wait_for("番号を選んでください", mark, 5)) << program.output();
    mark = program.output().size();
    program.type("5");
    ASSERT_TRUE(program.wait_for("終了するには @ を押してください", mark, 5)) << program.output();
    program.type(SoundedText);
    // Sounding has begun once the keying line first goes up (hex digits in either case).
    const auto keyed = [&] {
        const std::string lines = read_file(log);
        return lines.find(" FF") != std::string::npos || lines.find(" ff") != std::string::npos;
    };
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!keyed() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(keyed()) << "the keying line never went up";
    int slept_ms = 0;
    for (const auto& [at_ms, for_ms] : stops) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, at_ms - slept_ms)));
        ::kill(program.pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(for_ms));
        ::kill(program.pid(), SIGCONT);
        slept_ms = std::max(slept_ms, at_ms) + for_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, delay_ms - slept_ms)));

    if (ending.signal == 0)
        program.close_master();
    else
        ::kill(program.pid(), signal_of(ending));
    const auto status = program.wait_exit(10);
    if (!status) {
        ++tally.stuck;
        FAIL() << "the program did not end";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) ++tally.bad_status;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    if (ending.signal != 0) {  // a closed terminal has no modes left to restore
        termios modes_after{};
        ASSERT_EQ(::tcgetattr(program.slave(), &modes_after), 0);
        if (!same_modes(modes_before, modes_after)) ++tally.modes_changed;
        EXPECT_TRUE(same_modes(modes_before, modes_after)) << "terminal modes not restored";
    }

    const std::string keying = last_line(read_file(log));
    const std::string wav_problem = check_wav(read_file(wav));
    if (keying.size() < 3 || keying.substr(keying.size() - 3) != " 00" || !wav_problem.empty()) ++tally.stuck;
    EXPECT_EQ(keying.substr(keying.size() < 3 ? 0 : keying.size() - 3), " 00") << "last keying line: " << keying;
    EXPECT_EQ(wav_problem, "");
    // The WAV ran on through the stops, sounding only what was keyed.
    const auto audio = testing::read_wav(wav.string());
    const std::string unkeyed = sound_where_nothing_was_keyed(audio, testing::parse_keying_log(read_file(log)), 0.010);
    if (!unkeyed.empty()) ++tally.unkeyed_sound;
    EXPECT_EQ(unkeyed, "");

    const auto after = folder_contents(folder);
    if (after != before) ++tally.partial_files;
    EXPECT_TRUE(after == before) << "the practice folder changed";
}

}  // namespace

TEST(KillTest, EndedFromOutsideWhileSoundingLeavesNothingStuckOrPartial) {
    const char* binary = std::getenv("TAPRIX_BINARY");
    if (!binary) GTEST_SKIP() << "TAPRIX_BINARY is not set (ctest sets it)";
    const int runs = environment_number("TAPRIX_KILL_RUNS", 20);
    const auto seed = static_cast<uint32_t>(environment_number("TAPRIX_KILL_SEED", 7));
    std::mt19937 random(seed);
    Tally tally;
    for (int run = 0; run < runs && !HasFatalFailure() && !IsSkipped(); ++run) kill_run(binary, run, random, tally);
    std::printf("kill test: %d runs (seed %u): %d stuck, %d with changed files, %d with modes left changed, "
                "%d with a status other than 0, %d with sound where nothing was keyed\n",
                tally.runs, seed, tally.stuck, tally.partial_files, tally.modes_changed, tally.bad_status,
                tally.unkeyed_sound);
}

}  // namespace taprix
