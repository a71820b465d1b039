// The real console: the program's screen on a terminal (or any output), the
// keyboard read key by key in the terminal's key mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/line_input.h"
#include "platform/linux/terminal_charset.h"

namespace taprix {

// A lone Escape is told from the start of an arrow or function key by
// whether more bytes follow within this time.
constexpr int EscapeWaitMs = 25;
// An idle poll (a timed wait at a prompt) waits this long for a key. A key
// ends the poll at once, so this costs no key latency, only how soon a
// time-out on the seconds clock is seen.
constexpr int IdlePollMs = 20;
// Keys typed ahead are taken from the terminal into the program's own queue
// as they arrive (at every unit of a sounding), so that the terminal's buffer
// never fills and a Ctrl-C typed behind a paste is seen at once. The queue
// holds what the terminal's own buffer holds, far more than anyone types
// ahead; a paste beyond it is dropped, with one bell. Keys from a pipe are
// never dropped: the pipe waits instead.
constexpr std::size_t TypeAheadCapacity = 4096;

// Whatever ends the program: a line end on the screen unless its last byte
// was one, so that the shell's prompt comes on a fresh line and not behind
// the program's last text. Async-signal-safe; errors are ignored.
void end_on_fresh_line() noexcept;

class TerminalConsole final : public ConsoleBackend {
public:
    // Keys from `input_fd`, screen to `output_fd`, texts converted to `codeset`.
    // When `input_fd` is a terminal it is switched to the key mode until the
    // console goes away; otherwise (a pipe, a file) its modes are left alone.
    TerminalConsole(int input_fd, int output_fd, const std::string& codeset);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void write(std::string_view text) override;
    bool key_waiting(bool idle) override;
    int read_key() override;
    std::string read_line(std::size_t capacity) override;
    [[noreturn]] void end_program() override;
    void take_input() override;

private:
    int next_byte();                       // waits; the end of input ends the program
    bool next_byte_within(int timeout_ms, int& byte);
    int read_escape_sequence();
    void write_bytes(std::string_view bytes);

    int input_fd_;
    int output_fd_;
    bool input_is_terminal_ = false;
    LineInput line_{false};  // streamed unless the input is a terminal
    bool input_ended_ = false;            // the end of input came after the bytes in pending_
    bool dropping_ = false;               // the queue is full: a paste is being dropped
    std::string pending_;  // keys typed ahead, and bytes read ahead while telling keys apart
    std::unique_ptr<CharsetConverter> to_terminal_;   // null: UTF-8 passes through
    std::unique_ptr<CharsetConverter> from_terminal_;
};

}  // namespace taprix
