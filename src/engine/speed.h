// Speed calibration and the speed report.
#pragma once

#include <cstdint>
#include <string_view>

namespace taprix {

// Ten PARIS: 59 characters, 514 units (46 a word, 6 a blank).
inline constexpr std::string_view CalibrationText =
    "PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS";

// Sounds CalibrationText with growing loop counts until one run lasts 8 seconds
// or more; returns loops x 3000 / seconds. Leaves unit_count at the last trial.
int32_t calibrate_speed();
// unit_count = calibration / speed_cpm: with 514 units per CalibrationText one unit
// then lasts about 3000 / (514 x speed_cpm) seconds, 78 ms at 75 CPM.
void derive_unit_count();
// Times the sending of text, then shows it in brackets and the speed from count
// (none when it took no whole second, or the program was stopped meanwhile).
void send_and_report_speed(std::string_view text, int16_t count);

}  // namespace taprix
