/*
 * Makes a folder under the system's temporary directory, moves the process into it, and on
 * destruction moves back and deletes it. The current directory belongs to the whole process, so
 * objects whose lives overlap must end in the reverse order of their making.
 */
#include "support/temp_folder.h"
#include "support/test_files.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace taprix::testing {

TempFolder::TempFolder() : previous_(std::filesystem::current_path()) {
    // A name nobody else has: create_directory fails on one that exists.
    static std::mt19937_64 names{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = base / ("taprix-test-" + std::to_string(names()));
        // The call returns false when the name is already taken, and another name is tried; other
        // failures throw.
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no fresh test folder in " + base.string());
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::current_path(path_);
}

TempFolder::~TempFolder() {
    // The process leaves first, as some systems refuse to delete a current directory.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    // A test may have taken rights away from the folder, and without them its entries could not be
    // listed or deleted. Errors go into a code because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder::read(const std::string& name) const { return read_file(path_ / name); }

bool TempFolder::exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

std::vector<std::string> TempFolder::file_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace taprix::testing
