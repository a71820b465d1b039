// Files as the tests see them: a file's bytes, a folder's files, and the
// bundled data of the source tree.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace taprix::testing {

// Every byte of the file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Each entry of the folder by name, with its bytes (a folder's are empty).
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

// data/ of the source tree: $TAPRIX_SOURCE_DIR/data when set (ctest under
// wine sets it), else the tree these tests were built from.
std::filesystem::path bundled_data_folder();
// A file of it (data/NAME).
std::filesystem::path source_data_file(const std::string& name);
// Copies the files of data/ into folder (data/extra/ is copied only on request).
void copy_bundled_data(const std::filesystem::path& folder);

}  // namespace taprix::testing
