/*
 * Looks for the data folder relative to the program's own, taking the first candidate that really
 * holds TAPRIX.DT.
 */
#include "companions/common/bundled_data.h"

#include <filesystem>

#include "platform/system.h"

namespace taprix {

std::string bundled_data_folder() {
    namespace fs = std::filesystem;
    const fs::path command = fs::u8path(program_folder());
    if (command.empty()) return {};
    std::error_code error;
    // For a command in /usr/bin the order is /usr/share/taprix, /usr/data, /usr/bin; an unreadable
    // candidate counts as not holding the file.
    for (const fs::path& candidate : {command.parent_path() / "share" / "taprix", command.parent_path() / "data", command})
        if (fs::is_regular_file(candidate / "TAPRIX.DT", error)) {
            const std::u8string name = candidate.u8string();
            return std::string(name.begin(), name.end());
        }
    return {};
}

}  // namespace taprix
