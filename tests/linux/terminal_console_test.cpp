// The real console on a pseudo-terminal inside the test: key mode, keys and
// escape sequences, typed lines, character sets and the end of input.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/terminal.h"

namespace taprix {

namespace {

using namespace std::chrono_literals;

class TerminalConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        tcgetattr(slave_, &found_);
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
        close(slave_);
    }

    void type(std::string_view bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // What the console wrote to the terminal, once `count` bytes came (or 10 s passed).
    std::string screen_bytes(std::size_t count) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Types `bytes` once the terminal is in canonical mode, as a learner does
    // after the prompt of read_line.
    std::thread type_when_line_mode(std::string bytes) {
        return std::thread([this, bytes] {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            termios modes{};
            while (std::chrono::steady_clock::now() < deadline) {
                tcgetattr(master_, &modes);
                if ((modes.c_lflag & ICANON) != 0) break;
                std::this_thread::sleep_for(1ms);
            }
            type(bytes);
        });
    }

    int master_ = -1;
    int slave_ = -1;
    termios found_{};
};

bool key_mode(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0 && (modes.c_iflag & (ICRNL | IXON)) == 0 &&
           (modes.c_lflag & ISIG) != 0 && modes.c_cc[VMIN] == 1;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag;
}

}  // namespace

TEST_F(TerminalConsoleTest, KeyModeWhileOpenThenTheFoundModes) {
    {
        TerminalConsole console(slave_, slave_, "UTF-8");
        termios now{};
        tcgetattr(slave_, &now);
        EXPECT_TRUE(key_mode(now));
    }
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_TRUE(same_modes(after, found_));
}

TEST_F(TerminalConsoleTest, KeysAndEscapeSequences) {
    TerminalConsole console(slave_, slave_, "UTF-8");
    const struct {
        const char* typed;
        std::vector<int> keys;
    } cases[] = {
        {"a\r", {'a', 13}},                     // Return is 13
        {"\x1b[A", {NonMorseKey}},              // arrow
        {"\x1b[15~x", {NonMorseKey, 'x'}},      // function key, then a letter
        {"\x1b[1;5C", {NonMorseKey}},           // Ctrl-arrow with parameters
        {"\x1bOP", {NonMorseKey}},              // SS3 function key
        {"\x1b[[A", {NonMorseKey}},             // Linux console F1
        {"\x1b", {27}},                         // Escape alone
        {"\x1bq", {27, 'q'}},                   // Escape, then q
        {"\x1b\x1b[B", {27, NonMorseKey}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
        type(c.typed);
        for (const int key : c.keys) EXPECT_EQ(console.read_key(), key);
        EXPECT_FALSE(console.key_waiting(false));  // nothing of the sequence left over
    }
}

TEST_F(TerminalConsoleTest, KeyWaitingSeesATypedKeyAndLeavesIt) {
    TerminalConsole console(slave_, slave_, "UTF-8");
    EXPECT_FALSE(console.key_waiting(false));
    type("k");
    bool waiting = false;
    for (int poll = 0; poll < 10000 && !waiting; ++poll) waiting = console.key_waiting(true);
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(console.key_waiting(false));
    EXPECT_EQ(console.read_key(), 'k');
}

TEST_F(TerminalConsoleTest, ReadLineEchoesAndKeepsWhatFits) {
    TerminalConsole console(slave_, slave_, "UTF-8");
    const struct {
        const char* typed;
        std::size_t capacity;
        const char* line;
    } cases[] = {
        {"800\r", 80, "800"},
        {"abcdefgh\r", 5, "abcd"},      // capacity counts the terminator
        {"\r", 80, ""},
        {"あいう\r", 5, "あ"},           // no half character at the cut
        {"あいう\r", 7, "あい"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::thread learner = type_when_line_mode(c.typed);
        EXPECT_EQ(console.read_line(c.capacity), c.line);
        learner.join();
        termios now{};
        tcgetattr(slave_, &now);
        EXPECT_TRUE(key_mode(now));
        std::string echo(c.typed);
        echo.back() = '\r';
        echo += "\n";  // the terminal's own echo of the line and its end
        EXPECT_EQ(screen_bytes(echo.size()), echo);
    }
}

TEST_F(TerminalConsoleTest, LineTypedAheadInKeyMode) {
    TerminalConsole console(slave_, slave_, "UTF-8");
    type("12\r");
    EXPECT_EQ(console.read_line(80), "12");
}

TEST_F(TerminalConsoleTest, ScreenTextInTheTerminalsCharacterSet) {
    const struct {
        const char* codeset;
        const char* text;
        const char* bytes;
    } cases[] = {
        {"UTF-8", "終了", "終了"},
        {"SHIFT_JIS", "終了\n", "\x8f\x49\x97\xb9\r\n"},
        {"CP932", "終了", "\x8f\x49\x97\xb9"},
        {"EUC-JP", "終了", "\xbd\xaa\xce\xbb"},
        {"SHIFT_JIS", "x\xf0\x9f\x98\x80y", "x\xf0\x9f\x98\x80y"},  // no Shift-JIS form: passes as it is
        {"ANSI_X3.4-1968", "終了", "終了"},                         // C locale: the bytes as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        TerminalConsole console(slave_, slave_, c.codeset);
        console.write(c.text);
        EXPECT_EQ(screen_bytes(std::string_view(c.bytes).size()), c.bytes);
    }
}

TEST_F(TerminalConsoleTest, TypedLineConvertedToTheProgramsCharacterSet) {
    TerminalConsole console(slave_, slave_, "SHIFT_JIS");
    std::thread learner = type_when_line_mode("\x8f\x49\x97\xb9.TXT\r");
    EXPECT_EQ(console.read_line(80), "終了.TXT");
    learner.join();
}

void read_from_a_closed_terminal() {
    int master = -1;
    int slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    install_console(std::make_unique<TerminalConsole>(slave, slave, "UTF-8"));
    close(master);
    read_key();
}

void read_from_a_closed_pipe() {
    int keys[2];
    if (pipe(keys) != 0) std::abort();
    install_console(std::make_unique<TerminalConsole>(keys[0], STDERR_FILENO, "UTF-8"));
    close(keys[1]);
    read_line(80);
}

// The end of input ends the program with status 0, from a terminal that went
// away as from a pipe that was closed.
TEST(TerminalConsoleEnd, EndOfInputEndsTheProgram) {
    EXPECT_EXIT(read_from_a_closed_terminal(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(read_from_a_closed_pipe(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalConsolePipe, LinesAndKeysFromAPipe) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    {
        TerminalConsole console(keys[0], STDERR_FILENO, "UTF-8");
        const std::string_view typed = "7\r\n12abc\r\nlast";
        ASSERT_EQ(write(keys[1], typed.data(), typed.size()), ssize_t(typed.size()));
        close(keys[1]);
        EXPECT_EQ(console.read_key(), '7');
        EXPECT_EQ(console.read_line(80), "");  // the rest of the key's line
        EXPECT_EQ(console.read_line(80), "12abc");
        EXPECT_EQ(console.read_line(80), "last");
    }
    close(keys[0]);
}

}  // namespace taprix
