// A page opened in a headless browser, as a learner's browser would show it:
// Debian's chromium, a fresh profile each time, nothing fetched.
#pragma once

#include <filesystem>
#include <string>

namespace taprix::testing {

// Why no browser can be used here, or "" when one can.
std::string headless_browser_missing();

// Renders the page into a PNG of width x height pixels. False, with the
// browser's own words in `why`, when no picture came out.
bool screenshot_page(const std::filesystem::path& page, const std::filesystem::path& png, int width, int height,
                     std::string& why);
// The page's document as the browser parsed it (its text included).
std::string page_as_parsed(const std::filesystem::path& page);

// What a PNG shows, in brief: how many pixels, how many of them are not the
// page's white, how many colours there are. False when it cannot be read.
struct PictureCounts {
    int width = 0;
    int height = 0;
    long not_white = 0;
    long colours = 0;
};
bool count_picture(const std::filesystem::path& png, PictureCounts& counts);

}  // namespace taprix::testing
