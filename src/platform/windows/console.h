// The real console on Windows. The screen: the console's own with VT
// processing (UTF-16 through WriteConsoleW, so no code page is changed), or a
// pipe or file, which gets the very bytes the Linux program writes. The keys:
// the console's key events one at a time, or the bytes of a pipe or file.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "platform/backend.h"
#include "platform/line_input.h"

namespace taprix {

// An idle poll (a timed wait at a prompt) waits this long for a key; a key
// ends it at once.
constexpr DWORD IdlePollMs = 20;

// Appends the program's keys for one console key event: a pressed key's
// character as its UTF-8 bytes, once for every repeat; NonMorseKey for a key
// without a character (arrows, function keys, Insert, ...); nothing for a
// release, a modifier alone or a digit typed while composing with Alt (the
// composed character comes with the release of Alt). `high_surrogate` holds
// the first half of a character beyond U+FFFF until its second half comes.
void translate_key_event(const KEY_EVENT_RECORD& key, wchar_t& high_surrogate, std::deque<int>& keys);

class WindowsConsole final : public ConsoleBackend {
public:
    WindowsConsole(HANDLE input, HANDLE output);
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    void write(std::string_view text) override;
    bool key_waiting(bool idle) override;
    int read_key() override;
    std::string read_line(std::size_t capacity) override;
    [[noreturn]] void end_program() override;

private:
    // Takes one console event or the bytes a pipe holds into keys_ (waiting
    // for input when `wait`); false when there was none. The end of input
    // counts as input.
    bool gather_input(bool wait);
    bool take_console_event(bool wait);
    bool take_stream_bytes(bool wait);
    // Read the line into line_ (the end of input with nothing of a line ends the program).
    void read_console_line();
    void read_stream_line();
    void write_bytes(std::string_view bytes);
    void write_console(std::string_view text);

    HANDLE input_;
    HANDLE output_;
    bool input_is_console_ = false;
    bool output_is_console_ = false;
    bool input_ended_ = false;
    LineInput line_{false};  // streamed unless the input is a console
    wchar_t high_surrogate_ = 0;
    std::deque<int> keys_;    // keys taken from the input and not yet read
    std::string unfinished_;  // the start of a UTF-8 character whose rest comes with the next write
};

}  // namespace taprix
