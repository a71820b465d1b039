#include "platform/linux/terminal.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/linux/terminal_modes.h"
#include "platform/system.h"
#include "platform/line_input.h"

namespace taprix {

namespace {

// The screen and whether its last byte was a line end, for end_on_fresh_line
// (read by signal handlers).
volatile sig_atomic_t screen_fd = -1;
volatile sig_atomic_t at_line_start = 1;

// An escape sequence longer than this is no key; the rest is read as keys.
constexpr int MaxSequenceBytes = 32;

}  // namespace

TerminalConsole::TerminalConsole(int input_fd, int output_fd, const std::string& codeset)
    : input_fd_(input_fd), output_fd_(output_fd) {
    if (!codeset_passes_utf8(codeset)) {
        to_terminal_ = std::make_unique<CharsetConverter>(codeset, "UTF-8");
        from_terminal_ = std::make_unique<CharsetConverter>("UTF-8", codeset);
        if (to_terminal_->passes_through()) to_terminal_.reset();
        if (from_terminal_->passes_through()) from_terminal_.reset();
    }
    input_is_terminal_ = enter_key_mode(input_fd_);
    line_ = LineInput(!input_is_terminal_);
    screen_fd = output_fd_;
}

TerminalConsole::~TerminalConsole() {
    screen_fd = -1;
    if (input_is_terminal_) release_terminal();
}

void end_on_fresh_line() noexcept {
    const int fd = screen_fd;
    if (fd < 0 || at_line_start) return;
    at_line_start = 1;
    // The terminal's own output modes make the line end a CR LF, as for every
    // line end the program writes.
    while (::write(fd, "\n", 1) < 0 && errno == EINTR) {
    }
}

void TerminalConsole::write(std::string_view text) {
    if (to_terminal_)
        write_bytes(to_terminal_->convert(text));
    else
        write_bytes(text);
}

void TerminalConsole::write_bytes(std::string_view bytes) {
    // Straight to the terminal: a prompt is on the screen before its key is read.
    if (bytes.empty()) return;
    const bool ends_line = bytes.back() == '\n';
    while (!bytes.empty()) {
        const ssize_t written = ::write(output_fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            pollfd ready{output_fd_, POLLOUT, 0};
            poll(&ready, 1, 100);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            screen_fd = -1;         // nothing more reaches it
            taprix::end_program();  // the screen is gone (closed terminal, broken pipe)
        }
    }
    at_line_start = ends_line;
}

void TerminalConsole::take_input() {
    if (input_ended_) return;
    // A few reads at most: an endless stream cannot hold up the sending.
    for (int reads = 0; reads < 16; ++reads) {
        pollfd ready{input_fd_, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0 || ready.revents == 0) return;
        const std::size_t room = TypeAheadCapacity > pending_.size() ? TypeAheadCapacity - pending_.size() : 0;
        if (room == 0 && !input_is_terminal_) return;  // a pipe waits for us
        char bytes[4096];
        const ssize_t got = ::read(input_fd_, bytes, room == 0 ? sizeof bytes : std::min(room, sizeof bytes));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (got <= 0) {
            input_ended_ = true;  // read_key ends the program once the queue is empty
            return;
        }
        if (room == 0) {
            if (!dropping_) write_bytes("\a");
            dropping_ = true;
            continue;
        }
        dropping_ = false;
        pending_.append(bytes, static_cast<std::size_t>(got));
    }
}

bool TerminalConsole::key_waiting(bool idle) {
    take_input();
    // The end of input counts as waiting: read_key then ends the program.
    if (!pending_.empty() || input_ended_) return true;
    // Polled back to back (a timed wait at a prompt): give the processor back
    // until a key comes or a while has passed. Inside a sending: no delay.
    const int timeout_ms = idle ? IdlePollMs : 0;
    pollfd ready{input_fd_, POLLIN, 0};
    return poll(&ready, 1, timeout_ms) > 0 && ready.revents != 0;
}

int TerminalConsole::next_byte() {
    if (!pending_.empty()) {
        const int byte = static_cast<unsigned char>(pending_.front());
        pending_.erase(0, 1);
        return byte;
    }
    if (input_ended_) taprix::end_program();
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(input_fd_, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            pollfd ready{input_fd_, POLLIN, 0};
            poll(&ready, 1, -1);
            continue;
        }
        taprix::end_program();  // end of input: 0 bytes, EIO of a closed terminal, ...
    }
}

bool TerminalConsole::next_byte_within(int timeout_ms, int& byte) {
    if (pending_.empty()) {
        pollfd ready{input_fd_, POLLIN, 0};
        int result;
        do {
            result = poll(&ready, 1, timeout_ms);
        } while (result < 0 && errno == EINTR);
        if (result <= 0) return false;
    }
    byte = next_byte();
    return true;
}

int TerminalConsole::read_key() {
    const int byte = next_byte();
    return byte == 27 ? read_escape_sequence() : byte;
}

// After ESC: a CSI sequence (ESC [ parameters final byte), an SS3 one
// (ESC O x) or the Linux console's function keys (ESC [ [ x) are one key
// that is no Morse character; ESC with nothing after it is the Escape key.
int TerminalConsole::read_escape_sequence() {
    int byte = 0;
    if (!next_byte_within(EscapeWaitMs, byte)) return 27;
    if (byte == 'O') {
        next_byte_within(EscapeWaitMs, byte);
        return NonMorseKey;
    }
    if (byte != '[') {
        pending_.insert(pending_.begin(), static_cast<char>(byte));  // Escape, then that key
        return 27;
    }
    for (int count = 0; count < MaxSequenceBytes; ++count) {
        if (!next_byte_within(EscapeWaitMs, byte)) break;
        if (count == 0 && byte == '[') {
            next_byte_within(EscapeWaitMs, byte);
            break;
        }
        if (byte >= 0x40 && byte <= 0x7E) break;  // the final byte
        if (byte < 0x20 || byte > 0x7E) {
            pending_.insert(pending_.begin(), static_cast<char>(byte));  // no part of a sequence
            break;
        }
    }
    return NonMorseKey;
}

std::string TerminalConsole::read_line(std::size_t capacity) {
    if (input_is_terminal_) enter_line_mode();
    bool ended = false;  // the input ended before the line did
    for (;;) {
        int byte = 0;
        if (!pending_.empty()) {
            byte = next_byte();
        } else if (input_ended_) {
            ended = true;
            break;
        } else {
            unsigned char got_byte = 0;
            const ssize_t got = ::read(input_fd_, &got_byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // end of input: 0 bytes, EIO of a closed terminal, ...
                ended = true;
                break;
            }
            byte = got_byte;
        }
        if (line_.take(static_cast<unsigned char>(byte))) break;
    }
    if (ended && !line_.begun()) taprix::end_program();  // nothing of a line came
    if (input_is_terminal_) reenter_key_mode();
    std::string line = line_.finish();
    if (from_terminal_) line = from_terminal_->convert(line);
    return fit_line(std::move(line), capacity);
}

void TerminalConsole::end_program() {
    end_on_fresh_line();
    if (input_is_terminal_) release_terminal();
    input_is_terminal_ = false;
    // The outputs are closed and about to be destroyed: a late signal must not
    // reach them through its handler. The exit status is 0 all the same.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::fflush(nullptr);
    std::exit(0);
}

std::unique_ptr<ConsoleBackend> open_terminal_console() {
    return std::make_unique<TerminalConsole>(STDIN_FILENO, STDOUT_FILENO, locale_codeset());
}

}  // namespace taprix
