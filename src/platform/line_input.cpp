/*
 * Gathers console bytes into lines: take() collects until a line end, finish() hands the line
 * over, and fit_line() cuts it to a prompt's capacity.
 */
#include "platform/line_input.h"

#include "platform/utf8_text.h"

namespace taprix {

bool LineInput::take(unsigned char byte) {
    // The LF of a CR LF belongs to the line before.
    if (byte == '\n' && line_.empty() && after_carriage_return_) {
        // Cleared so that only one LF is swallowed: CR LF LF gives a line and then an empty one.
        after_carriage_return_ = false;
        return false;
    }
    after_carriage_return_ = byte == '\r' && streamed_;
    if (byte == '\r' || byte == '\n') return true;
    if (line_.size() < MaxLineBytes) line_.push_back(static_cast<char>(byte));
    return false;
}

std::string LineInput::finish() {
    std::string line;
    line.swap(line_);
    return line;
}

std::string fit_line(std::string line, std::size_t capacity) {
    cut_utf8_line(line, capacity > 0 ? capacity - 1 : 0);
    return line;
}

}  // namespace taprix
