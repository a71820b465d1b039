/*
 * Works out which file on disk a practice file name means and reads it whole. Paths are joined to
 * the folder first and then matched against the names on disk, so callers get a path they can open
 * or name in a message.
 */
#include "companions/common/practice_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "companions/common/companion.h"
#include "platform/dos_files.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace taprix {

namespace {

std::string in_folder(const std::string& folder, std::string_view name) {
    const std::filesystem::path path = std::filesystem::u8path(name);
    // An absolute name wins over the folder; otherwise "logs/a.csv" in "drill" becomes
    // "drill/logs/a.csv".
    if (folder.empty() || folder == "." || path.is_absolute()) return std::string(name);
    const std::u8string joined = (std::filesystem::u8path(folder) / path).u8string();
    return std::string(joined.begin(), joined.end());
}

}  // namespace

std::string practice_record_path(const std::string& folder, const std::string& given) {
    // A path given outright comes first and is used unchanged, not placed in the folder; then
    // comes the environment, then the default name.
    if (!given.empty()) return given;
    const char* setting = environment_variable("TAPRIX_RECORD");
    const std::string_view value = setting == nullptr ? std::string_view() : std::string_view(setting);
    // "on" and "off" are switches, not file names, so both lead to the default record, as does an
    // empty value.
    if (value.empty() || value == "on" || value == "off") return practice_file_path(folder, PracticeRecordName);
    return in_folder(folder, value);
}

std::string practice_file_path(const std::string& folder, std::string_view name) {
    const std::string path = in_folder(folder, name);
    const auto found = find_file_name(path);
    // With no match the joined path is kept, so a later failure to open still has a name to
    // report.
    return found ? *found : path;
}

bool read_practice_file(const std::string& path, std::string& bytes, std::string& problem, bool& missing) {
    bytes.clear();
    missing = false;
    InputFile file;
    if (!file.open(path, FileMode::binary)) {
        missing = file.failure() == OpenFailure::missing;
        problem = path + ": " +
                  (missing                                           ? tr("no such file")
                   : file.failure() == OpenFailure::not_regular      ? tr("not a regular file")
                                                                     : std::strerror(file.failure_error()));
        return false;
    }
    // Only a negative value ends the loop, so zero bytes are kept.
    for (int byte = file.get_byte(); byte >= 0; byte = file.get_byte()) bytes.push_back(static_cast<char>(byte));
    return true;
}

}  // namespace taprix
