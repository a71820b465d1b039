// The data bundled with taprix (the word lists and the practice text that
// taprix-init-folder copies into a practice folder), where this command
// finds it: share/taprix beside bin/ when installed, data/ of the clone
// beside build/, or the command's own folder in the Windows ZIP.
#pragma once

#include <string>

namespace taprix {

// The folder, or "" when none of these holds TAPRIX.DT.
std::string bundled_data_folder();

}  // namespace taprix
