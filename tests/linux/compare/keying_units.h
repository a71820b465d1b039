// The keying log read as Morse units: the time between writes on the grid of
// the unit in force, and what the marks and silences spell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/keying_log.h"

namespace taprix::compare {

// The unit of the paced loop: calibration / speed loops of 1000 x 125 ns.
double unit_seconds(int32_t calibration, int16_t speed_cpm);

// A stretch between two writes further than this from a whole number of
// units is off the grid: the keying line is written when the program runs,
// so a wake-up the machine held back moves an edge. Up to half a unit the
// whole number can still be told; beyond TellableUnits it is not taken as one.
inline constexpr double OffGridUnits = 0.25;
inline constexpr double TellableUnits = 0.4;

struct UnitWrite {
    int byte = 0;
    double units = 0;  // since the write before (0 for the first)
};

std::vector<UnitWrite> in_units(const std::vector<testing::KeyingLine>& lines, double unit);
// Each write as "BYTE", after the first as "+UNITS BYTE": whole units as
// integers, off the grid with one decimal and a "?".
std::vector<std::string> units_tokens(const std::vector<UnitWrite>& writes);
// The same bytes, each after the same whole number of units.
bool same_write(const UnitWrite& a, const UnitWrite& b, bool first);
std::string units_text(const std::vector<std::string>& tokens, std::size_t from, std::size_t to);
// What the marks and silences spell (# for a pattern with no character).
std::string spelled(const std::vector<UnitWrite>& writes);
// The character a sounding of one character spells, 0 when it is none.
char decode_character(const std::vector<testing::KeyingLine>& lines, double unit);
// How far the stretches lie from whole units at most, in units.
double worst_off_grid(const std::vector<UnitWrite>& writes);
// How many stretches lie off the grid.
std::size_t off_grid_count(const std::vector<UnitWrite>& writes);

}  // namespace taprix::compare
