// A fresh folder that is the current directory for the life of the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace taprix::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;  // empty when missing
    bool exists(const std::string& name) const;
    std::vector<std::string> file_names() const;      // sorted

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

}  // namespace taprix::testing
