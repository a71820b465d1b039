/*
 * Reads files and folders whole into memory, and finds or copies the data folder of the source
 * tree.
 */
#include "support/test_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace taprix::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    // Subfolders are not entered. The map sorts by name, so the unspecified order of the directory
    // listing does not matter.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = read_file(entry.path());
    return contents;
}

std::filesystem::path bundled_data_folder() {
    // Asked anew on each call, so a change of the variable takes effect at once.
    const char* source = std::getenv("TAPRIX_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : TAPRIX_SOURCE_TREE) / "data";
}

std::filesystem::path source_data_file(const std::string& name) { return bundled_data_folder() / name; }

void copy_bundled_data(const std::filesystem::path& folder) {
    // copy_file without options fails on an existing target, so the folder must not yet hold files
    // of these names.
    for (const auto& entry : std::filesystem::directory_iterator(bundled_data_folder()))
        if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
}

}  // namespace taprix::testing
