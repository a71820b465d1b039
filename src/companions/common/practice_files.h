// The practice folder's files as the companion commands read them: the
// record where taprix writes it, and any file by its DOS name.
#pragma once

#include <string>
#include <string_view>

namespace taprix {

// The record of the practice folder `folder`: `given` when the learner named
// one, else the path TAPRIX_RECORD gives (relative to the folder, as taprix
// started there takes it), else TAPRIX.CSV in the folder.
std::string practice_record_path(const std::string& folder, const std::string& given);
// The file `name` in `folder` (found without regard to case).
std::string practice_file_path(const std::string& folder, std::string_view name);

// Every byte of a file. False, with a line saying why in `problem`, when it
// cannot be read; `missing` tells a file that is not there.
bool read_practice_file(const std::string& path, std::string& bytes, std::string& problem, bool& missing);

}  // namespace taprix
