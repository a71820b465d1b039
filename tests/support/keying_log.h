// Reading the keying log of TAPRIX_KEYER=log:PATH back: one line per write
// of the data lines, seconds since the start with 6 decimals, a blank, the
// byte in hex.
#pragma once

#include <string>
#include <vector>

namespace taprix::testing {

struct LogLine {
    double seconds;
    int byte;
};

std::vector<LogLine> read_keying_log(const std::string& text);

// The key-downs (FF) and key-ups (00) of a sounding, in seconds; the lines
// going to 0 at the start and once more at the end are no edges.
std::vector<double> keying_edges(const std::string& text);

}  // namespace taprix::testing
