/*
 * Prepares what a test needs to run taprix.exe through taprix_wine_pipe: session options, a device
 * link in the wine prefix, and the end of a prefix's wineserver.
 */
#include "wine/wine_session.h"

#include <unistd.h>

#include <cstdlib>

namespace taprix {

const char* windows_exe() { return std::getenv("TAPRIX_WINDOWS_EXE"); }

testing::PtyOptions wine_session_options(const std::filesystem::path& folder, const Environment& environment) {
    testing::PtyOptions options{.folder = folder};
    // taprix_wine_pipe lies beside this test binary.
    options.binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "taprix_wine_pipe").string();
    // A variable that is unset adds no entry: taprix_wine_pipe then takes its default wine, but
    // ends with 125 without the exe.
    if (const char* exe = windows_exe()) options.environment.emplace_back("TAPRIX_WINDOWS_EXE", exe);
    if (const char* wine = std::getenv("TAPRIX_WINE")) options.environment.emplace_back("TAPRIX_WINE", wine);
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
}

DosDevice::DosDevice(const std::string& name, const std::string& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        problem_ = "WINEPREFIX is not set";
        // link_ stays empty here, which tells the destructor that there is nothing to remove.
        return;
    }
    link_ = std::filesystem::path(prefix) / "dosdevices" / name;
    std::error_code error;
    // create_symlink fails on a name that exists, so an old link goes first; its own result then
    // replaces the error of this removal.
    std::filesystem::remove(link_, error);
    std::filesystem::create_symlink(target, link_, error);
    if (error) problem_ = "cannot link " + link_.string() + ": " + error.message();
}

DosDevice::~DosDevice() {
    std::error_code ignored;
    if (!link_.empty()) std::filesystem::remove(link_, ignored);
}

// Takes the wineserver beside the wine in use: /opt/w/wine64 gives /opt/w/wineserver. The folder
// itself stays.
NewWinePrefix::~NewWinePrefix() {
    const char* wine = std::getenv("TAPRIX_WINE");
    const std::filesystem::path server =
        std::filesystem::path(wine != nullptr ? wine : "/usr/lib/wine/wine64").parent_path() / "wineserver";
    const std::string command = "WINEPREFIX='" + path_.string() + "' '" + server.string() + "' -k 2>/dev/null";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
}

}  // namespace taprix
