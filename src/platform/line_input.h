// How a typed line is read on every system, byte by byte as the console
// gives them: CR, LF or CR LF ends it; the end of input ends the last line,
// or the program when nothing of a line came; the line keeps the first
// MaxLineBytes bytes (the rest is read and passed over), and what the prompt
// gets is cut to its capacity at a whole character.
#pragma once

#include <cstddef>
#include <string>

namespace taprix {

// A terminal's canonical line holds at most 4095 bytes; nothing longer is kept.
inline constexpr std::size_t MaxLineBytes = 4096;

class LineInput {
public:
    // `streamed`: the input is a pipe or a file, whose CR LF is one line end,
    // also when the LF comes only with the next line's read. (A terminal or
    // a console turns Return into its own line end; a CR from it is a Return
    // typed ahead, and an LF after it a line of its own.)
    explicit LineInput(bool streamed) : streamed_(streamed) {}

    // Takes the next byte of the line; true when it ended the line.
    bool take(unsigned char byte);
    // At the end of input: whether a line was begun, to be returned as the
    // last one (else the program ends).
    bool begun() const { return !line_.empty(); }
    // The line read, without its line end; the next line starts empty.
    std::string finish();

private:
    bool streamed_;
    bool after_carriage_return_ = false;  // the last line ended with a CR
    std::string line_;
};

// What a prompt whose buffer holds `capacity` bytes, the terminator
// included, keeps of `line`: at most capacity - 1 bytes, cut at a whole
// UTF-8 character.
std::string fit_line(std::string line, std::size_t capacity);

}  // namespace taprix
