// taprix.exe under wine for the tests: the options of a pseudo-terminal
// session that starts it through taprix_wine_pipe, and a COM port of the
// wine prefix made from any device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/support/pty_session.h"

namespace taprix {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// $TAPRIX_WINDOWS_EXE, the Windows build's taprix.exe, or nothing.
const char* windows_exe();

// A session in `folder` running taprix.exe, with `environment` on top of
// the tests' own (the wine prefix included).
testing::PtyOptions wine_session_options(const std::filesystem::path& folder, const Environment& environment = {});

// $WINEPREFIX/dosdevices/NAME standing for `target` while it lives.
class DosDevice {
public:
    DosDevice(const std::string& name, const std::string& target);
    ~DosDevice();
    DosDevice(const DosDevice&) = delete;
    DosDevice& operator=(const DosDevice&) = delete;
    bool made() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

private:
    std::filesystem::path link_;
    std::string problem_;
};

// A wine prefix made anew in `folder` (an empty one: wine fills it at the
// first start, as for a new user); its wineserver is ended with it.
class NewWinePrefix {
public:
    explicit NewWinePrefix(std::filesystem::path folder) : path_(std::move(folder)) {}
    ~NewWinePrefix();
    NewWinePrefix(const NewWinePrefix&) = delete;
    NewWinePrefix& operator=(const NewWinePrefix&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace taprix
