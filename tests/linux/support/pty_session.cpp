/*
 * Runs a program on a pseudo-terminal and plays its user: keys go in through the master side or a
 * pipe, and output comes back through read_available(). That one function feeds both `output_`,
 * which wait_for() searches, and the vterm screen, which the row and cursor queries show. Nothing
 * reads in the background, so the screen is only as new as the last call that waited or read.
 * reap() collects the exit status once, and running() and the waits rest on it. The parent keeps
 * the slave side open as well, to ask for the terminal's modes.
 */
#include "linux/support/pty_session.h"
#include "support/screen_cells.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace taprix::testing {

namespace {

// Names are compared whole or by prefix: LC_ALL is dropped, while LANGUAGE stays because it is not
// LANG.
bool replaced_by_default(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name.starts_with("TAPRIX_") || name == "LANG" || name.starts_with("LC_") || name == "TERM";
}

std::vector<std::string> program_environment(const PtyOptions& options) {
    std::vector<std::pair<std::string, std::optional<std::string>>> settings = {
        {"LANG", "C.UTF-8"}, {"TERM", "xterm"}, {"TAPRIX_AUDIO", "none"}};
    // The caller's settings come after the defaults, so they win in the loop below.
    settings.insert(settings.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced_by_default(*entry)) entries.emplace_back(*entry);
    for (const auto& [name, value] : settings) {
        // The "=" belongs to the match, so TERM does not remove TERMINFO. Erasing first keeps one
        // entry per name: a caller's TERM=dumb replaces TERM=xterm, and a name without a value
        // ends up unset.
        std::erase_if(entries, [&name](const std::string& entry) { return entry.starts_with(name + "="); });
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

void set_close_on_exec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

PtySession::PtySession(const PtyOptions& options) {
    std::string binary = options.binary;
    if (binary.empty()) {
        const char* from_ctest = std::getenv("TAPRIX_BINARY");
        if (from_ctest == nullptr) throw std::runtime_error("TAPRIX_BINARY is not set (run the tests through ctest)");
        binary = from_ctest;
    }
    const std::vector<std::string> environment = program_environment(options);
    // These pointers lead into `environment`, which must stay unchanged until execve. Both lists
    // are built before the fork, so the child has little to do but make system calls.
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string folder = options.folder.empty() ? std::string(".") : options.folder.string();

    winsize size{};
    size.ws_row = ScreenRows;
    size.ws_col = ScreenColumns;
    if (openpty(&master_fd_, &slave_fd_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // The program gets only the copies made by dup2, which do not carry the flag. If it inherited
    // the master, close_terminal() would not hang up its terminal.
    set_close_on_exec(master_fd_);
    set_close_on_exec(slave_fd_);
    // Taken before the program starts, for comparison with modes_now() through
    // same_terminal_modes().
    tcgetattr(slave_fd_, &modes_before_);

    int keyboard[2] = {-1, -1};
    // Without O_CLOEXEC the program would hold the write end of its own keyboard and never see it
    // close.
    if (options.keyboard_from_pipe && pipe2(keyboard, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // The child: its own session with the pty as controlling terminal.
        setsid();
        // Works only for a session leader without a terminal, hence setsid first.
        ioctl(slave_fd_, TIOCSCTTY, 0);
        dup2(options.keyboard_from_pipe ? keyboard[0] : slave_fd_, STDIN_FILENO);
        dup2(slave_fd_, STDOUT_FILENO);
        dup2(slave_fd_, STDERR_FILENO);
        // A blocked signal stays blocked across execve, so the test's own mask is cleared.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Comes before execve, so a relative binary path is looked up from `folder`. Exit code 126
        // means the folder failed, 127 the program.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (options.keyboard_from_pipe) {
        close(keyboard[0]);
        keyboard_fd_ = keyboard[1];
    }

    terminal_ = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(terminal_, 1);
    screen_ = vterm_obtain_screen(terminal_);
    vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
    // Killed and waited for, so neither a running program nor a zombie outlives the session.
    if (running()) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    for (const int fd : {master_fd_, slave_fd_, keyboard_fd_})
        if (fd >= 0) close(fd);
    if (terminal_ != nullptr) vterm_free(terminal_);
}

// A write may take only part of the keys, so the rest goes round again. It blocks while the
// program's input is full; send_within() is the one with a time limit.
void PtySession::send(std::string_view keys) {
    const int fd = keyboard_fd_ >= 0 ? keyboard_fd_ : master_fd_;
    while (!keys.empty()) {
        const ssize_t written = write(fd, keys.data(), keys.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error(std::string("typing into the program: ") + std::strerror(errno));
        keys.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool PtySession::send_within(std::string_view keys, std::chrono::milliseconds timeout) {
    const int fd = keyboard_fd_ >= 0 ? keyboard_fd_ : master_fd_;
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking for this call only; the old flags come back at the end, as send() relies on a
    // blocking write. On false, some of the keys may have been typed already.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!keys.empty() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t written = write(fd, keys.data(), keys.size());
        if (written > 0) {
            keys.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            // The input is full: the program may itself be stuck writing output, so some is read
            // to let it go on to its keys.
            read_available(1);
        }
    }
    fcntl(fd, F_SETFL, flags);
    return keys.empty();
}

void PtySession::close_keyboard() {
    if (keyboard_fd_ < 0) throw std::logic_error("close_keyboard needs keyboard_from_pipe");
    close(keyboard_fd_);
    keyboard_fd_ = -1;
}

// What was read before stays in `output_` and on the screen; -1 tells read_available() that no
// more comes.
void PtySession::close_terminal() {
    if (master_fd_ >= 0) close(master_fd_);
    master_fd_ = -1;
}

void PtySession::signal(int number) {
    // running() reaps first, so a pid that has already been given back is not signalled.
    if (running()) kill(pid_, number);
}

// Does one read of at most 4096 bytes; callers loop for more. True means that something was added.
bool PtySession::read_available(int timeout_ms) {
    if (master_fd_ < 0) {  // closed: nothing more can come, but time passes as asked
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    pollfd ready{master_fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0 || (ready.revents & POLLIN) == 0) return false;
    char buffer[4096];
    const ssize_t got = read(master_fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    vterm_input_write(terminal_, buffer, static_cast<std::size_t>(got));
    return true;
}

void PtySession::reap(bool block) {
    // The status is kept after the first time, because a child can be waited for only once.
    if (status_ || pid_ <= 0) return;
    int raw = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid_) return;
    ExitStatus status;
    // exit(3) gives code 3 and signal 0; a SIGKILL gives code -1 and signal 9.
    status.exited = WIFEXITED(raw);
    status.code = status.exited ? WEXITSTATUS(raw) : -1;
    status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    status_ = status;
}

bool PtySession::running() {
    reap(false);
    return !status_;
}

// Searches the raw output, escape sequences included, from the end of the last match, so the same
// text must come again to match again: in "AB AB" the first call leaves `matched_` at 2, the
// second at 5. A failed wait does not move it.
bool PtySession::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t found = output_.find(text, matched_);
        if (found != std::string::npos) {
            matched_ = found + text.size();
            return true;
        }
        // Asked before the read, so that a program found ended still has its last output read and
        // searched before the wait gives up.
        const bool ended = !running();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Waits at most 50 ms at a time: the slave held open here keeps the program's end from
        // waking poll.
        if (read_available(ended ? 0 : static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50)))) continue;
        if (ended || left.count() <= 0) return false;
    }
}

// Gives nothing on a timeout and leaves the program running.
std::optional<ExitStatus> PtySession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_available(10);  // keeps the program from blocking on a full terminal
    }
    // Takes what was still in the terminal at the end, so output() is complete.
    while (read_available(0)) {
    }
    return status_;
}

void PtySession::read_for(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // The program's end counts only when no output is left, so the last of it is not missed.
        if (!read_available(static_cast<int>(std::min<int64_t>(left.count(), 50))) && !running()) return;
    }
}

termios PtySession::modes_now() const {
    termios modes{};
    // Works after the program has ended too, since this side holds its own descriptor.
    tcgetattr(slave_fd_, &modes);
    return modes;
}

std::string PtySession::screen_at(int row, int column) const { return screen_cells_at(screen_, row, column); }

std::string PtySession::screen_row(int row) const { return screen_at(row, 1); }

std::string PtySession::screen_text() const { return screen_cells_text(screen_); }

int PtySession::cursor_row() const { return terminal_cursor_row(terminal_); }

int PtySession::cursor_column() const { return terminal_cursor_column(terminal_); }

// Compares the four flag words and the control characters; line speeds are left out.
bool same_terminal_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace taprix::testing
