// The console of the page: the terminal of web/page.js, and the editing of a
// typed line that a terminal's line discipline does elsewhere.
#pragma once

#include <string>

#include "platform/backend.h"

namespace taprix {

// How many columns a character takes on the screen: two for the wide
// (East Asian) ones, one for the rest.
int display_columns(char32_t code);

struct LineEdit {
    enum class Kind { more, done } kind;
    std::string echo;  // what to write on the screen for the key
};

// A line typed key by key: the bytes typed so far and the echo of each key.
class LineEditor {
public:
    LineEdit key(int key);
    const std::string& line() const { return line_; }

private:
    std::string erase_last();
    std::string line_;
};

class PageConsole final : public ConsoleBackend {
public:
    void write(std::string_view text) override;
    bool key_waiting(bool idle) override;
    int read_key() override;
    std::string read_line(std::size_t capacity) override;
    [[noreturn]] void end_program() override;
};

}  // namespace taprix
