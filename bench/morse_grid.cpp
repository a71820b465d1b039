/*
 * Turns a text into the alternating mark and gap lengths its Morse sounding should have, and
 * measures how far edge times lie from that grid. The lengths add up to a position for each edge;
 * a least-squares line through the edges gives the start and, if wanted, the unit. Errors are then
 * taken twice: for each edge against the line, and for each mark or gap against its own length,
 * sorted by class. Both sides rely on stretches starting with a mark, so that even indices are
 * marks and odd ones gaps. Comparing two series of edges needs no grid.
 */
#include "morse_grid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace taprix::bench {

namespace {

// Written out by hand, not taken from the program: the grid is what the
// program is measured against.
constexpr std::pair<char, const char*> codes[] = {
    // letters
    {'A', ".-"}, {'B', "-..."}, {'C', "-.-."}, {'D', "-.."}, {'E', "."}, {'F', "..-."}, {'G', "--."},
    {'H', "...."}, {'I', ".."}, {'J', ".---"}, {'K', "-.-"}, {'L', ".-.."}, {'M', "--"}, {'N', "-."},
    {'O', "---"}, {'P', ".--."}, {'Q', "--.-"}, {'R', ".-."}, {'S', "..."}, {'T', "-"}, {'U', "..-"},
    {'V', "...-"}, {'W', ".--"}, {'X', "-..-"}, {'Y', "-.--"}, {'Z', "--.."},
    // figures
    {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"}, {'4', "....-"}, {'5', "....."},
    {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    // the multiplication sign is sent as X
    {'*', "-..-"},
};

// Gives null for a character without a code, which the caller skips. The cast to unsigned char is
// needed because toupper is undefined for negative values.
const char* code_of(char key) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    for (const auto& [character, code] : codes)
        if (character == upper) return code;
    return nullptr;
}

// A mark of any length but 1 counts as a dash. Gaps other than 1, 3 and 9 units, such as 15 for
// two blanks, share the last class.
ElementClass class_of(bool mark, int units) {
    if (mark) return units == 1 ? ElementClass::dot : ElementClass::dash;
    if (units == 1) return ElementClass::gap_1;
    if (units == 3) return ElementClass::gap_3;
    if (units == 9) return ElementClass::gap_9;
    return ElementClass::longer_gap;
}

// Takes a copy because it sorts. The median keeps the sign; p99 and the maximum are of magnitudes.
// Without errors all figures stay 0, so count tells whether they mean anything.
ErrorStats stats_of(std::vector<double> errors) {
    ErrorStats stats;
    stats.count = static_cast<int>(errors.size());
    if (errors.empty()) return stats;
    std::sort(errors.begin(), errors.end());
    const std::size_t middle = errors.size() / 2;
    // With an even count the two middle values are averaged: 1, 3, 5, 9 gives 4.
    stats.median_ns = errors.size() % 2 == 1 ? errors[middle] : (errors[middle - 1] + errors[middle]) / 2;
    std::vector<double> sizes;
    for (const double error : errors) sizes.push_back(std::fabs(error));
    std::sort(sizes.begin(), sizes.end());
    // The nearest rank: with fewer than 100 values, p99 is the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sizes.size())));
    // The rank counts from 1: 150 values give ceil(148.5) = 149, which is index 148.
    stats.p99_ns = sizes[std::max<std::size_t>(rank, 1) - 1];
    stats.max_ns = sizes.back();
    return stats;
}

}  // namespace

std::vector<int> keyboard_sounding_stretches(std::string_view text) {
    std::vector<int> stretches;
    // Collects units until the next mark. "E T" starts with a gap of 3 that is dropped, then a
    // mark of 1, then 6 + 2 + 1 = 9 and a mark of 3: {1, 9, 3}.
    int gap = 0;
    for (const char key : text) {
        if (key == ' ') {
            gap += 6;
            continue;
        }
        const char* code = code_of(key);
        // An unknown character adds no units, but the blanks on both sides of it still add up.
        if (code == nullptr) continue;
        gap += 2;
        for (const char* element = code; *element != '\0'; ++element) {
            gap += 1;
            // The gap before the first mark is dropped, and one after the last is never stored. So
            // the result is empty or has an odd length, with a mark at both ends.
            if (!stretches.empty()) stretches.push_back(gap);
            stretches.push_back(*element == '.' ? 1 : 3);
            gap = 0;
        }
    }
    return stretches;
}

const char* class_name(ElementClass element) {
    switch (element) {
    case ElementClass::dot: return "dot";
    case ElementClass::dash: return "dash";
    case ElementClass::gap_1: return "gap 1";
    case ElementClass::gap_3: return "gap 3";
    case ElementClass::gap_9: return "gap 9";
    case ElementClass::longer_gap: return "gap 15+";
    }
    return "?";
}

GridFit fit_grid(const std::vector<double>& edges_ns, const std::vector<int>& stretches, double unit_ns) {
    GridFit fit;
    // Each stretch lies between two edges, so there is one edge more than stretches. A missing or
    // extra edge would shift all later ones onto wrong positions, hence no fit at all.
    if (edges_ns.size() != stretches.size() + 1) {
        fit.problem = std::to_string(edges_ns.size()) + " edges where " + std::to_string(stretches.size() + 1) +
                      " were due";
        return fit;
    }
    std::vector<double> positions{0};  // of each edge, in units
    // Stretches of 1, 3, 3 put the edges at 0, 1, 4 and 7.
    for (const int units : stretches) positions.push_back(positions.back() + units);
    const double n = static_cast<double>(edges_ns.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < edges_ns.size(); ++i) {
        // Relative to the first edge, so that the sums keep their digits.
        const double y = edges_ns[i] - edges_ns[0];
        sx += positions[i];
        sy += y;
        sxx += positions[i] * positions[i];
        sxy += positions[i] * y;
    }
    // A given unit is used as it is, and only the start is fitted. Otherwise the unit is the slope
    // of the least-squares line.
    fit.unit_ns = unit_ns > 0 ? unit_ns : (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double start = (sy - fit.unit_ns * sx) / n;
    double squares = 0;
    for (std::size_t i = 0; i < edges_ns.size(); ++i) {
        // Positive when the edge came late against the grid.
        const double error = edges_ns[i] - edges_ns[0] - start - fit.unit_ns * positions[i];
        squares += error * error;
        fit.edge_max_ns = std::max(fit.edge_max_ns, std::fabs(error));
        fit.edges_over_100us += std::fabs(error) > 100'000 ? 1 : 0;
        fit.edges_over_1ms += std::fabs(error) > 1'000'000 ? 1 : 0;
    }
    fit.edge_rms_ns = std::sqrt(squares / n);

    std::array<std::vector<double>, ElementClasses> errors;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const double length = edges_ns[i + 1] - edges_ns[i];
        // Taken between neighbouring edges, so the fitted start plays no part. One late edge makes
        // the stretch before it longer and the one after it shorter. With a unit of 40 ms, a dash
        // of 121 ms is off by +1 ms.
        errors[static_cast<std::size_t>(class_of(i % 2 == 0, stretches[i]))].push_back(length -
                                                                                     stretches[i] * fit.unit_ns);
    }
    for (std::size_t c = 0; c < ElementClasses; ++c) fit.classes[c] = stats_of(errors[c]);
    return fit;
}

Spread spread_apart(const std::vector<double>& a_ns, const std::vector<double>& b_ns) {
    Spread spread;
    // NaN rather than 0, so that series that cannot be compared do not look like a perfect match.
    if (a_ns.size() != b_ns.size() || a_ns.empty()) return {std::nan(""), std::nan("")};
    double mean = 0;
    for (std::size_t i = 0; i < a_ns.size(); ++i) mean += a_ns[i] - b_ns[i];
    mean /= static_cast<double>(a_ns.size());
    double squares = 0;
    for (std::size_t i = 0; i < a_ns.size(); ++i) {
        // A constant offset vanishes: if every edge of one series is 5 ms later, both figures are
        // 0.
        const double error = a_ns[i] - b_ns[i] - mean;
        squares += error * error;
        spread.max_ns = std::max(spread.max_ns, std::fabs(error));
    }
    spread.rms_ns = std::sqrt(squares / static_cast<double>(a_ns.size()));
    return spread;
}

}  // namespace taprix::bench
