#include "platform/system.h"
#include "platform/windows/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/line_input.h"
#include "platform/utf8_text.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/console_signals.h"
#include "platform/windows/utf16.h"

namespace taprix {

namespace {

constexpr DWORD StreamChunk = 512;

bool is_modifier(WORD virtual_key) {
    switch (virtual_key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
    case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_PROCESSKEY: case 0:
        return true;
    default:
        return false;
    }
}

// A key of the numeric pad pressed with Alt: part of an Alt code, not a key.
bool composing_with_alt(const KEY_EVENT_RECORD& key) {
    if ((key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) == 0) return false;
    if (key.wVirtualKeyCode >= VK_NUMPAD0 && key.wVirtualKeyCode <= VK_NUMPAD9) return true;
    // Without Num Lock the pad's digits come as the cursor keys, not marked as enhanced.
    const bool pad_cursor_key = key.wVirtualKeyCode == VK_INSERT || key.wVirtualKeyCode == VK_END ||
                                (key.wVirtualKeyCode >= VK_PRIOR && key.wVirtualKeyCode <= VK_DOWN) ||
                                key.wVirtualKeyCode == VK_CLEAR;
    return pad_cursor_key && (key.dwControlKeyState & ENHANCED_KEY) == 0;
}

void append_character(char32_t code, int times, std::deque<int>& keys) {
    std::string bytes;
    append_utf8(bytes, code);
    for (int i = 0; i < times; ++i)
        for (const char byte : bytes) keys.push_back(static_cast<unsigned char>(byte));
}

}  // namespace

void translate_key_event(const KEY_EVENT_RECORD& key, wchar_t& high_surrogate, std::deque<int>& keys) {
    const wchar_t unit = key.uChar.UnicodeChar;
    const int times = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
    if (!key.bKeyDown) {
        // The character of an Alt code arrives with the release of Alt.
        if (key.wVirtualKeyCode == VK_MENU && unit != 0) append_character(unit, 1, keys);
        return;
    }
    if (unit == 0) {
        if (key.wVirtualKeyCode == VK_ESCAPE) {
            append_character(27, times, keys);  // wine gives Escape no character
        } else if (!is_modifier(key.wVirtualKeyCode) && !composing_with_alt(key)) {
            for (int i = 0; i < times; ++i) keys.push_back(NonMorseKey);
        }
        return;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
        high_surrogate = unit;
        return;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
        if (high_surrogate != 0)
            append_character(0x10000 + ((char32_t{high_surrogate} - 0xD800) << 10) + (unit - 0xDC00), times, keys);
        high_surrogate = 0;
        return;
    }
    high_surrogate = 0;
    append_character(unit, times, keys);
}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output) : input_(input), output_(output) {
    const ConsoleKinds kinds = take_console(input, output);
    input_is_console_ = kinds.input_is_console;
    line_ = LineInput(!input_is_console_);
    // A console that cannot take the escape sequences (before Windows 10)
    // would show them as text: it is written to like a pipe then, which at
    // least keeps every byte of the screen.
    output_is_console_ = kinds.output_is_console && kinds.output_takes_vt;
}

WindowsConsole::~WindowsConsole() { release_console(); }

// ---- screen ----

void WindowsConsole::write(std::string_view text) {
    if (output_is_console_)
        write_console(text);
    else
        write_bytes(text);
}

void WindowsConsole::write_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(output_, bytes.data(), piece, &written, nullptr) || written == 0)
            taprix::end_program();  // the screen is gone (a closed pipe)
        bytes.remove_prefix(written);
    }
}

void WindowsConsole::write_console(std::string_view text) {
    // The echo of a typed character comes a byte at a time: a character is
    // converted once all of its bytes are there.
    std::string bytes = unfinished_ + std::string(text);
    unfinished_.clear();
    std::size_t complete = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        if (utf8_length(byte) > back) complete = bytes.size() - back;
        break;
    }
    unfinished_ = bytes.substr(complete);
    std::wstring wide = to_utf16(std::string_view(bytes).substr(0, complete));
    std::wstring_view left(wide);
    while (!left.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
        if (!WriteConsoleW(output_, left.data(), piece, &written, nullptr) || written == 0) taprix::end_program();
        left.remove_prefix(written);
    }
}

// ---- keys ----

bool WindowsConsole::gather_input(bool wait) {
    if (input_ended_) return true;
    return input_is_console_ ? take_console_event(wait) : take_stream_bytes(wait);
}

bool WindowsConsole::take_console_event(bool wait) {
    if (!wait) {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input_, &count)) {
            input_ended_ = true;
            return true;
        }
        if (count == 0) return false;
    }
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &got) || got == 0) {
        input_ended_ = true;  // the console went away
        return true;
    }
    if (record.EventType == KEY_EVENT) translate_key_event(record.Event.KeyEvent, high_surrogate_, keys_);
    return true;
}

bool WindowsConsole::take_stream_bytes(bool wait) {
    DWORD available = StreamChunk;
    if (!wait && GetFileType(input_) == FILE_TYPE_PIPE) {
        if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) {
            input_ended_ = true;  // the other end closed the pipe
            return true;
        }
        if (available == 0) return false;
    }
    char buffer[StreamChunk];
    DWORD got = 0;
    if (!ReadFile(input_, buffer, std::min(available, StreamChunk), &got, nullptr) || got == 0) {
        input_ended_ = true;
        return true;
    }
    for (DWORD i = 0; i < got; ++i) keys_.push_back(static_cast<unsigned char>(buffer[i]));
    return true;
}

bool WindowsConsole::key_waiting(bool idle) {
    // Events that give no key (releases, modifiers, focus) are passed over.
    while (keys_.empty() && !input_ended_) {
        if (gather_input(false)) continue;
        if (!idle) return false;
        // Polled back to back: give the processor back until input comes or
        // a while has passed. Inside a sending: no delay.
        if (input_is_console_)
            WaitForSingleObject(input_, IdlePollMs);
        else
            Sleep(IdlePollMs);
        idle = false;
    }
    return true;  // a key, or the end of input, which read_key then meets
}

int WindowsConsole::read_key() {
    while (keys_.empty()) {
        if (input_ended_) taprix::end_program();
        gather_input(true);
    }
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

std::string WindowsConsole::read_line(std::size_t capacity) {
    if (input_is_console_) read_console_line();
    else read_stream_line();
    return fit_line(line_.finish(), capacity);
}

void WindowsConsole::read_console_line() {
    // Keys taken ahead in the key mode start the line, as a terminal's
    // read-ahead does on Linux; a Return among them ends it.
    while (!keys_.empty()) {
        const int key = keys_.front();
        keys_.pop_front();
        if (key < 0x100 && line_.take(static_cast<unsigned char>(key))) return;
    }
    if (input_ended_) {
        if (!line_.begun()) taprix::end_program();
        return;
    }
    enter_console_line_mode();
    std::wstring typed;
    for (;;) {
        wchar_t buffer[512];
        DWORD got = 0;
        if (!ReadConsoleW(input_, buffer, 512, &got, nullptr) || got == 0) {
            input_ended_ = true;
            break;
        }
        // The rest of a line longer than its capacity is read and passed over.
        if (typed.size() < MaxLineBytes) typed.append(buffer, got);
        if (buffer[got - 1] == L'\n') break;
    }
    reenter_console_key_mode();
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    // Ctrl-Z and Return alone is the console's end of input, as Ctrl-D is a terminal's.
    if (!line_.begun() && (typed == L"\x1a" || (input_ended_ && typed.empty()))) taprix::end_program();
    for (const char byte : to_utf8(typed)) line_.take(static_cast<unsigned char>(byte));
}

void WindowsConsole::read_stream_line() {
    for (;;) {
        if (keys_.empty()) {
            gather_input(true);
            if (keys_.empty()) {
                if (!line_.begun()) taprix::end_program();  // end of input
                return;                                    // the last line of a pipe
            }
        }
        const int byte = keys_.front();
        keys_.pop_front();
        if (line_.take(static_cast<unsigned char>(byte))) return;
    }
}

void WindowsConsole::end_program() {
    // From here a Ctrl-C or a closed window only lets this end go on: the
    // outputs are closed and about to be destroyed.
    stop_taking_console_controls();
    release_console();
    std::fflush(nullptr);
    std::exit(0);
}

std::unique_ptr<ConsoleBackend> open_terminal_console() {
    return std::make_unique<WindowsConsole>(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace taprix
