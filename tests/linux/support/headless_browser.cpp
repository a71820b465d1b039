/*
 * Drives Chromium through shell commands, without a window, to render a local page, and measures
 * the resulting picture. A page goes in as a file and comes out either as a PNG or as the
 * browser's parsed document text; the PNG can then be counted for size, colours and non-white
 * pixels. Each browser run gets a fresh profile folder, named after the process id and removed
 * afterwards.
 */
#include "linux/support/headless_browser.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* Browser = "/usr/bin/chromium";

// The browser with what keeps it from fetching or syncing anything; root
// cannot have its sandbox.
std::string browser_command(const fs::path& profile) {
    // A browser that hangs is ended after 120 seconds, and timeout then returns a failing status.
    std::string command = std::string("timeout 120 ") + Browser +
                          " --headless --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir='" +
                          profile.string() + "'";
    if (::geteuid() == 0) command += " --no-sandbox";
    return command;
}

// The address must be absolute, and the single quotes keep the shell from splitting a path with
// spaces.
std::string page_address(const fs::path& page) { return "'file://" + fs::absolute(page).string() + "'"; }

}  // namespace

// An empty result means the browser can be run; otherwise the text gives the reason.
std::string headless_browser_missing() {
    if (::access(Browser, X_OK) != 0) return std::string(Browser) + " is not installed (Debian package chromium)";
    return "";
}

bool screenshot_page(const fs::path& page, const fs::path& png, int width, int height, std::string& why) {
    const fs::path profile = fs::temp_directory_path() / ("taprix-browser-" + std::to_string(::getpid()));
    fs::remove_all(profile);
    const fs::path log = profile.string() + ".log";
    const std::string command = browser_command(profile) + " --window-size=" + std::to_string(width) + "," +
                                std::to_string(height) + " --screenshot='" + png.string() + "' " +
                                page_address(page) + " > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // The log is read before it is removed, and on success too, so why can hold text even when the
    // result is true.
    why = read_file(log);
    fs::remove_all(profile);
    fs::remove(log);
    return status == 0 && fs::exists(png) && fs::file_size(png) > 0;
}

// Gives an empty string when the command cannot be started; the browser's exit status is not
// looked at.
std::string page_as_parsed(const fs::path& page) {
    const fs::path profile = fs::temp_directory_path() / ("taprix-browser-dom-" + std::to_string(::getpid()));
    fs::remove_all(profile);
    const std::string command = browser_command(profile) + " --dump-dom " + page_address(page) + " 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
        ::pclose(pipe);
    }
    fs::remove_all(profile);
    return out;
}

bool count_picture(const fs::path& png, PictureCounts& counts) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return false;
    // Set between the two read calls, this makes libpng convert whatever the file holds to three
    // bytes a pixel, which the loop below relies on.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
    counts.width = static_cast<int>(image.width);
    counts.height = static_cast<int>(image.height);
    std::set<uint32_t> colours;
    for (std::size_t at = 0; at + 2 < pixels.size(); at += 3) {
        // Packs a pixel into one number: 255, 128, 0 becomes 0xFF8000.
        const uint32_t rgb = (uint32_t{pixels[at]} << 16) | (uint32_t{pixels[at + 1]} << 8) | pixels[at + 2];
        // Adds to the caller's value, while the other counts are overwritten.
        if (rgb != 0xFFFFFF) ++counts.not_white;
        colours.insert(rgb);
    }
    counts.colours = static_cast<long>(colours.size());
    return true;
}

}  // namespace taprix::testing
