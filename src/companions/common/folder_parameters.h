// The parameters of the practice folder the command runs in: what
// TAPRIX.PAR holds (as the program reads it at start), or the program's
// defaults with the paced loop's exact calibration where there is none.
#pragma once

#include <cstdint>
#include <string>

#include "core/records.h"

namespace taprix {

// Calibration of the paced delay loop for the PARIS unit, 3000 / (514 x CPM)
// seconds, to within its 125 us step: the program's own when TAPRIX.PAR is
// bundled with the data.
inline constexpr int32_t PacedCalibration = 46693;

// Fills `parameters` from the TAPRIX.PAR of `folder` (found as the program
// finds it, in any case; "" is the current folder). False with `problem`
// set when the file is there but cannot be read; `found` says whether it
// was there.
bool read_folder_parameters(const std::string& folder, Settings& parameters, bool& found, std::string& problem);

}  // namespace taprix
