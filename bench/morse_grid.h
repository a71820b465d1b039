// The exact grid of units that keyboard sounding of a text should follow, and
// how far measured edges lie from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taprix::bench {

// Marks and gaps in units, from the first mark to the last, of a text typed
// ahead in keyboard sounding: 2 units before each character and 1 before each
// element (so 3 between characters), 6 more for each blank (so 9 between
// words, 15 for two blanks). Lower case as upper case, "*" as X.
std::vector<int> keyboard_sounding_stretches(std::string_view text);

enum class ElementClass { dot, dash, gap_1, gap_3, gap_9, longer_gap };
inline constexpr std::size_t ElementClasses = 6;
const char* class_name(ElementClass element);

struct ErrorStats {
    int count = 0;
    double median_ns = 0;  // signed: a bias shows here
    double p99_ns = 0;     // of the magnitudes
    double max_ns = 0;
};

struct GridFit {
    std::string problem;    // empty when the edges match the stretches
    double unit_ns = 0;     // the grid's unit (given, or the best fit)
    double edge_rms_ns = 0; // edges against the grid, its start fitted
    double edge_max_ns = 0;
    int edges_over_100us = 0;  // off the grid by more than 0.1 ms
    int edges_over_1ms = 0;
    std::array<ErrorStats, ElementClasses> classes{};  // each mark and gap against its length in units
};

// `edges_ns`: key-down, key-up, ... times. With unit_ns 0 the unit is fitted too.
GridFit fit_grid(const std::vector<double>& edges_ns, const std::vector<int>& stretches, double unit_ns);

struct Spread {
    double rms_ns = 0;
    double max_ns = 0;
};
// How far two series of the same edges lie apart once their mean offset is taken out.
Spread spread_apart(const std::vector<double>& a_ns, const std::vector<double>& b_ns);

}  // namespace taprix::bench
