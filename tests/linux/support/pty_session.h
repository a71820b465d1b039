// Runs the real taprix binary in a pseudo-terminal, as a learner would: keys
// are typed into the terminal, the output is collected and rendered on an
// 80x25 screen, the exit status and the terminal's modes can be checked.
//
//   testing::PtySession session({.folder = folder.path(), .environment = {{"TAPRIX_KEYER", "log:keys.log"}}});
//   ASSERT_TRUE(session.wait_for("番号を選んでください")) << session.output();
//   session.send("9");
//   const auto status = session.wait_exit();
//
// The binary is the one CTest names in TAPRIX_BINARY. The environment is the
// test's own without its TAPRIX_* and locale variables, then LANG=C.UTF-8,
// TERM=xterm and TAPRIX_AUDIO=none, then the options' entries on top.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace taprix::testing {

using namespace std::chrono_literals;

// Generous: the tests also run under sanitizers on loaded machines. A wait
// only lasts this long when the awaited text never comes.
constexpr std::chrono::milliseconds PtyTimeout = 20s;

struct PtyOptions {
    std::filesystem::path folder;  // the program's current folder; empty: the test's own
    // Set (a value) or unset (nullopt) on top of the default environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
    // Keys from a pipe instead of the terminal (the screen stays the terminal);
    // close_keyboard() then gives an end of input.
    bool keyboard_from_pipe = false;
    std::string binary{};  // empty: $TAPRIX_BINARY
    std::vector<std::string> arguments{};  // after the binary's name
};

struct ExitStatus {
    bool exited = false;  // by exit(); otherwise killed by `signal`
    int code = -1;
    int signal = 0;
};

class PtySession {
public:
    explicit PtySession(const PtyOptions& options = {});
    ~PtySession();  // kills a program still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const { return pid_; }

    // Types bytes ("\r" is Return, "\x03" Ctrl-C, "\x1b[A" the up arrow).
    void send(std::string_view keys);
    // The same as a paste: as fast as the terminal takes them, reading the
    // output meanwhile. False when the terminal had not taken them all
    // within `timeout` (the program does not read its keyboard).
    bool send_within(std::string_view keys, std::chrono::milliseconds timeout);
    void close_keyboard();  // keyboard_from_pipe only: the end of input
    // The terminal window is closed: the program's terminal hangs up. Nothing
    // more can be typed or read; the modes stay readable.
    void close_terminal();
    void signal(int number);

    // Waits until `text` appears in the output after the previous match (each
    // match moves on past itself). False on time-out or when the program ended
    // without it.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = PtyTimeout);
    // Waits for the program to end, then collects the rest of its output.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = PtyTimeout);
    // Reads what the program writes for that long (less when it has ended).
    void read_for(std::chrono::milliseconds duration);
    bool running();

    // Every byte the program wrote so far (read up to now; wait_for reads more).
    const std::string& output() const { return output_; }
    std::string screen_row(int row) const;             // 1-based, trailing blanks cut
    std::string screen_at(int row, int column) const;  // from that column on
    std::string screen_text() const;
    int cursor_row() const;
    int cursor_column() const;

    // The terminal's modes as they were before the program started, and now.
    const termios& modes_before() const { return modes_before_; }
    termios modes_now() const;

private:
    bool read_available(int timeout_ms);  // false when nothing more can come
    void reap(bool block);

    pid_t pid_ = -1;
    int master_fd_ = -1;
    int slave_fd_ = -1;   // kept open: modes and late output stay readable after the end
    int keyboard_fd_ = -1;  // the pipe's write end with keyboard_from_pipe
    std::optional<ExitStatus> status_;
    std::string output_;
    std::size_t matched_ = 0;
    termios modes_before_{};
    VTerm* terminal_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// The same modes for what the program may change: input, output and local
// flags and the control characters.
bool same_terminal_modes(const termios& a, const termios& b);

}  // namespace taprix::testing
