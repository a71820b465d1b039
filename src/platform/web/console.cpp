// The console in a web page: the program's VT stream to the page's terminal
// (xterm.js, 80x25), its keys from the terminal's input. A typed line is
// edited here as a terminal's line discipline would: echoed, Backspace takes
// back one character (two columns for a wide one), Ctrl-U the whole line,
// Return ends it. Ctrl-C is the page's: it silences the outputs at once and
// the program ends at its next wait, as SIGINT ends it in a terminal.
#include "platform/web/console.h"

#include "platform/system.h"
#include "platform/platform.h"
#include "platform/utf8_text.h"
#include "platform/web/page.h"

namespace taprix {

namespace {

// As in a terminal: an idle poll gives the page back this long, and a line
// keeps what a terminal's canonical line holds.
constexpr double IdlePollMs = 20;
constexpr std::size_t MaxLineBytes = 4095;

void end_if_interrupted() {
    if (page_interrupted()) taprix::end_program();
}

}  // namespace

int display_columns(char32_t code) {
    const auto in = [code](char32_t first, char32_t last) { return code >= first && code <= last; };
    const bool wide = in(0x1100, 0x115F) || (in(0x2E80, 0xA4CF) && code != 0x303F) || in(0xAC00, 0xD7A3) ||
                      in(0xF900, 0xFAFF) || in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) ||
                      in(0x1F300, 0x1F64F) || in(0x20000, 0x3FFFD);
    return wide ? 2 : 1;
}

LineEdit LineEditor::key(int key) {
    if (key == '\r' || key == '\n') return {LineEdit::Kind::done, {}};
    if (key == '\b' || key == 0x7F) return {LineEdit::Kind::more, erase_last()};
    if (key == 0x15) {  // Ctrl-U
        std::string echo;
        while (!line_.empty()) echo += erase_last();
        return {LineEdit::Kind::more, echo};
    }
    // Other control keys and the arrows change nothing, as the terminal's
    // line cannot be moved about in either.
    if (key >= 0x100 || key < 0x20) return {LineEdit::Kind::more, {}};
    if (line_.size() >= MaxLineBytes) return {LineEdit::Kind::more, {}};
    line_.push_back(static_cast<char>(key));
    // The bytes of a character are shown once it is whole.
    std::size_t start = line_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(line_[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = utf8_length(static_cast<unsigned char>(line_[start]));
    if (line_.size() - start < length && (static_cast<unsigned char>(line_[start]) & 0xC0) == 0xC0)
        return {LineEdit::Kind::more, {}};
    return {LineEdit::Kind::more, visible_text(std::string_view(line_).substr(start))};
}

std::string LineEditor::erase_last() {
    if (line_.empty()) return {};
    std::size_t start = line_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(line_[start]) & 0xC0) == 0x80) --start;
    const std::string character = line_.substr(start);
    line_.erase(start);
    const std::size_t length = utf8_length(static_cast<unsigned char>(character[0]));
    if (character.size() < length && length > 1) return {};  // never shown: half a character
    char32_t code = static_cast<unsigned char>(character[0]);
    if (length > 1) {
        code &= 0x7F >> length;
        for (std::size_t i = 1; i < character.size(); ++i) code = (code << 6) | (character[i] & 0x3F);
    }
    std::string echo;
    for (int column = 0; column < display_columns(code); ++column) echo += "\b \b";
    return echo;
}

void PageConsole::write(std::string_view text) { page_write(text); }

bool PageConsole::key_waiting(bool idle) {
    if (page_key_waiting()) return true;
    if (!idle) return false;
    // Polled back to back (a timed wait at a prompt): give the page back
    // until a key comes or a while has passed. Inside a sending: no delay.
    const bool waiting = page_wait_for_key(IdlePollMs);
    end_if_interrupted();
    return waiting;
}

int PageConsole::read_key() {
    while (!page_wait_for_key(-1)) end_if_interrupted();
    end_if_interrupted();
    return page_take_key();
}

std::string PageConsole::read_line(std::size_t capacity) {
    LineEditor editor;
    for (;;) {
        const LineEdit edit = editor.key(read_key());
        if (!edit.echo.empty()) page_write(edit.echo);
        if (edit.kind == LineEdit::Kind::done) break;
    }
    page_write("\r\n");
    std::string line = editor.line();
    cut_utf8_line(line, capacity > 0 ? capacity - 1 : 0);
    return line;
}

void PageConsole::end_program() { page_end(); }

std::unique_ptr<ConsoleBackend> open_terminal_console() { return std::make_unique<PageConsole>(); }

}  // namespace taprix
