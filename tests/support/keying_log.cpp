/*
 * Turns the text of a keying log into seconds and bytes, then picks out the moments the lines went
 * up or down.
 */
#include "support/keying_log.h"

#include <sstream>

namespace taprix::testing {

std::vector<KeyingLine> parse_keying_log(const std::string& text) {
    std::vector<KeyingLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        // The byte is read as hexadecimal, so "0.500000 FF" gives 0.5 and 255. Text that is no
        // number throws.
        lines.push_back({std::stod(line.substr(0, blank)), std::stoi(line.substr(blank + 1), nullptr, 16)});
    }
    return lines;
}

std::vector<double> key_down_times(const std::vector<KeyingLine>& lines) {
    std::vector<double> times;
    int previous = 0;
    for (const KeyingLine& line : lines) {
        if (line.byte != 0 && previous == 0) times.push_back(line.seconds);
        previous = line.byte;
    }
    return times;
}

// For 00, FF, 00, 00 the first 00 is skipped because no edge precedes it, and the last makes the
// count odd and is removed, which leaves one down and one up.
std::vector<double> keying_edges(const std::vector<KeyingLine>& lines) {
    std::vector<double> edges;
    for (const KeyingLine& line : lines)
        if (line.byte == 0xFF || (line.byte == 0x00 && !edges.empty())) edges.push_back(line.seconds);
    if (edges.size() % 2 == 1) edges.pop_back();
    return edges;
}

}  // namespace taprix::testing
