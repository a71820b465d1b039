/*
 * Brings up a chain of daemons in a folder of their own, each as a forked child with its own log,
 * and waits between steps until a socket exists or a client gets an answer. The constructor stops
 * at the first step that fails, ends what already runs and leaves the reason in `problem_`.
 * `pids_` holds the children in start order, and stop() ends them from the last to the first.
 */
#include "linux/support/private_pipewire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/system.h"

namespace taprix::testing {

namespace {

void pause_ms(long milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Waits up to 10 s for `command` (a shell line) to succeed.
bool wait_until(const std::string& command) {
    // The deadline is looked at only between attempts, so a command that hangs holds this up for
    // longer.
    for (const int64_t deadline = monotonic_ns() + 10'000'000'000; monotonic_ns() < deadline; pause_ms(50))
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    return false;
}

}  // namespace

PrivatePipeWire::PrivatePipeWire(const std::filesystem::path& folder) : folder_(folder) {
    const auto run = folder_ / "run";
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // A shell prefix for the pactl calls. It is repeated before each one, since assignments in
    // front of a command hold for that command alone.
    const std::string environment = "XDG_RUNTIME_DIR='" + run.string() + "' HOME='" + (folder_ / "home").string() +
                                    "' DBUS_SESSION_BUS_ADDRESS='unix:path=" + (run / "bus").string() +
                                    "' PULSE_SERVER='" + server() + "' ";
    // Only the parent returns from here; the child becomes the daemon or exits with 127. The death
    // signal follows the thread that forked, so that thread has to outlive the daemons.
    const auto start = [&](const std::vector<std::string>& arguments) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        // A test or benchmark that is killed takes the daemons with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("HOME", (folder_ / "home").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (run / "bus").string()).c_str(), 1);
        unsetenv("PIPEWIRE_REMOTE");
        const int log = ::open((folder_ / (arguments[0] + ".log")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    };
    // stop() leaves `problem_` alone, so the reason outlasts the cleanup.
    const auto fail = [this](std::string why) {
        problem_ = std::move(why) + " (logs in " + folder_.string() + ")";
        stop();
    };
    pids_.push_back(start({"dbus-daemon", "--session", "--address=unix:path=" + (run / "bus").string(), "--nofork",
                           "--nopidfile"}));
    if (!wait_until("test -S '" + (run / "bus").string() + "'")) {
        fail("dbus-daemon did not start");
        return;
    }
    pids_.push_back(start({"pipewire"}));
    if (!wait_until("test -S '" + (run / "pipewire-0").string() + "'")) {
        fail("pipewire did not start");
        return;
    }
    pids_.push_back(start({"wireplumber"}));
    // Neither this nor wireplumber is waited for by socket; the pactl call below has to succeed
    // first.
    pids_.push_back(start({"pipewire-pulse"}));
    if (!wait_until(environment + "pactl info")) {
        fail("pipewire-pulse did not answer");
        return;
    }
    if (std::system((environment + "pactl load-module module-null-sink sink_name=measure rate=48000 channels=1 "
                                   "format=s16le >/dev/null 2>&1 && " +
                     environment + "pactl set-default-sink measure >/dev/null 2>&1")
                        .c_str()) != 0 ||
        !wait_until(environment + "pactl list sinks short | grep -q measure")) {
        fail("no null sink");
        return;
    }
    // Reached only once the sink is listed, so a test that sees started() can play to it at once.
    started_ = true;
}

PrivatePipeWire::~PrivatePipeWire() { stop(); }

void PrivatePipeWire::stop() {
    // In reverse, so that clients end before the daemons they are connected to.
    for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) {
        // A failed fork left -1 here, and kill(-1) would signal every process the user may signal.
        if (*pid <= 0) continue;
        // A stopped process would not act on SIGTERM until continued.
        kill(*pid, SIGCONT);
        kill(*pid, SIGTERM);
        bool ended = false;
        // 200 rounds of 10 ms give each daemon about 2 s before SIGKILL.
        for (int waited = 0; waited < 200 && !ended; ++waited) {
            ended = waitpid(*pid, nullptr, WNOHANG) == *pid;
            if (!ended) pause_ms(10);
        }
        if (!ended) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        }
    }
    pids_.clear();
    started_ = false;
}

}  // namespace taprix::testing
