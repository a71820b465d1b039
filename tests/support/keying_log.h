// Reads the keying log of TAPRIX_KEYER=log:PATH: one line per write of the
// printer data lines, seconds since start with 6 decimals, a blank, the byte.
#pragma once

#include <string>
#include <vector>

namespace taprix::testing {

struct KeyingLine {
    double seconds = 0;
    int byte = 0;
};

std::vector<KeyingLine> parse_keying_log(const std::string& text);
// The seconds of the writes that raised the lines (key-downs).
std::vector<double> key_down_times(const std::vector<KeyingLine>& lines);
// The key-downs (FF) and key-ups (00) of a sounding in turn, in seconds; the
// lines going to 0 at the start and once more at the end are no edges.
std::vector<double> keying_edges(const std::vector<KeyingLine>& lines);

}  // namespace taprix::testing
