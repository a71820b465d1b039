/*
 * Runs a PulseAudio server and a recorder as child processes and turns the recorded file into
 * samples. PrivatePulse writes a start script, forks the server and polls it with pactl; `pid_`
 * above zero means it runs, and is set to -1 as soon as the child has been waited for.
 * MonitorRecording starts parec on the monitor of the sink that script creates, so the server has
 * to be up first. Its waits look only at the growing file, and finish() ends parec before it reads
 * the whole of it.
 */
#include "linux/support/private_pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace taprix::testing {

namespace {

int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Split because tv_nsec must stay below one second: 1500 becomes 1 s and 500,000,000 ns.
void pause_ms(long milliseconds) {
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

// Runs a program with its output sent to `output` (or /dev/null).
pid_t spawn(const std::vector<std::string>& arguments, const std::string& output, const std::string& server) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("PULSE_SERVER", server.c_str(), 1);
    const int out = ::open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Asks with SIGTERM, waits about 2 s (200 rounds of 10 ms), then kills. The child is waited for in
// either case, so no zombie stays behind.
void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 200; ++waited) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        pause_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PrivatePulse::PrivatePulse(const std::filesystem::path& folder, int sample_rate) : folder_(folder) {
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::create_directories(folder_ / "state");
    {
        // The inner block closes the stream before the fork, so the server finds the script
        // complete.
        std::ofstream script(folder_ / "default.pa");
        script << "load-module module-null-sink sink_name=measure rate=" << sample_rate
               << " channels=1 format=s16le\n"
               << "load-module module-native-protocol-unix socket=" << (folder_ / "socket").string()
               << " auth-anonymous=1\n"
               << "set-default-sink measure\n";
    }
    const pid_t pid = fork();
    if (pid < 0) {
        problem_ = "fork failed";
        return;
    }
    if (pid == 0) {
        // A test or benchmark that is killed takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("PULSE_RUNTIME_PATH", (folder_ / "runtime").c_str(), 1);
        setenv("PULSE_STATE_PATH", (folder_ / "state").c_str(), 1);
        setenv("HOME", folder_.c_str(), 1);
        const int log = ::open((folder_ / "pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        const std::string script = (folder_ / "default.pa").string();
        // -n skips the usual start script, so the one given with -F alone decides what is loaded.
        // The idle time of -1 keeps the server up while no client is connected.
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no",
               // Shared memory between clients hits a server bug when the monitor
               // forwards a player's blocks to the recorder.
               "--disable-shm=yes", "--log-target=stderr", "-F", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    // Ready when pactl gets an answer; give up after 10 s.
    const std::string command = "PULSE_SERVER='" + server() + "' pactl info >/dev/null 2>&1";
    for (const int64_t deadline = now_ns() + 10'000'000'000; now_ns() < deadline;) {
        // Looked at before pactl, so a server that dies at once does not cost the full 10 s.
        // waitpid has freed the pid by then; -1 keeps stop() from signalling a stranger that got
        // the same number.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "pulseaudio ended at once (see " + (folder_ / "pulseaudio.log").string() + ")";
            return;
        }
        if (std::system(command.c_str()) == 0) return;
        pause_ms(50);
    }
    // Sets `pid_` to -1, which makes started() false.
    stop();
    problem_ = "pulseaudio did not answer within 10 s";
}

PrivatePulse::~PrivatePulse() { stop(); }

void PrivatePulse::stop() {
    thaw();  // a stopped server cannot end
    end_child(pid_);
    pid_ = -1;
}

void PrivatePulse::freeze() {
    // The guard matters: with -1, kill would reach every process the user may signal.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PrivatePulse::thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

MonitorRecording::MonitorRecording(const std::string& server, const std::filesystem::path& file, int sample_rate)
    : file_(file) {
    // The device is the sink_name of the server's script with ".monitor" added; the two must
    // change together.
    pid_ = spawn({"parec", "--device=measure.monitor", "--raw", "--format=s16le", "--channels=1",
                  "--rate=" + std::to_string(sample_rate), "--latency-msec=20"},
                 file_.string(), server);
}

MonitorRecording::~MonitorRecording() { end_child(pid_); }

bool MonitorRecording::wait_for_data(int64_t timeout_ns) {
    for (const int64_t deadline = now_ns() + timeout_ns; now_ns() < deadline; pause_ms(10)) {
        std::error_code error;
        // The error has to be checked too: on failure file_size returns the largest value, which
        // is above zero. The file may not exist yet, since the child creates it.
        if (std::filesystem::file_size(file_, error) > 0 && !error) return true;
    }
    return false;
}

// Reads the file from its start in every round, so sound recorded before the call counts as well.
// A sample is silent only if both bytes are zero; a half-written last sample ends the round.
bool MonitorRecording::wait_for_sound(int64_t timeout_ns) {
    for (const int64_t deadline = now_ns() + timeout_ns; now_ns() < deadline; pause_ms(20)) {
        std::ifstream in(file_, std::ios::binary);
        for (char pair[2]; in.read(pair, 2);)
            if (pair[0] != 0 || pair[1] != 0) return true;
    }
    return false;
}

// Once parec has ended the file no longer grows. A second call finds no child and reads the same
// file again.
std::vector<int16_t> MonitorRecording::finish() {
    end_child(pid_);
    pid_ = -1;
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1. Without the unsigned casts a
    // low byte of 0x80 or more would be sign-extended and spoil the high one.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return samples;
}

}  // namespace taprix::testing
