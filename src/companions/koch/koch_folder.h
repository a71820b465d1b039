// The files taprix-koch puts into a practice folder, and how it knows which
// of the files there it may replace: those it wrote itself, untouched since
// (it keeps their digests in the side file TAPRIX.KCH), and the bundled
// copies that taprix-init-folder put there, untouched (the same bytes as in
// the bundled data). Any other file of the same name is the learner's and
// stays as it is.
#pragma once

#include <string>
#include <vector>

namespace taprix {

inline constexpr const char* KochSideFile = "TAPRIX.KCH";

struct FolderFile {
    std::string name;   // as the program names it (found in any case, as it does)
    std::string bytes;  // what the file must hold
};

struct FolderOutcome {
    std::vector<std::string> written;  // replaced or new
    std::vector<std::string> kept;     // the learner's own: not touched
};

// Puts the files into `folder` where it may; `bundled` is the bundled data
// folder ("" when there is none). False with `problem` set when the side
// file cannot be read or a file cannot be written; the files written up to
// then stay replaceable. When `required` (a name of `files`) would have to
// be kept, nothing at all is written, and it is in `kept`.
bool fill_koch_folder(const std::string& folder, const std::string& bundled, const std::vector<FolderFile>& files,
                      const std::string& required, FolderOutcome& outcome, std::string& problem);

// 64-bit FNV-1a of the bytes, as 16 hexadecimal digits: what the side file
// records of each file.
std::string file_digest(const std::string& bytes);

}  // namespace taprix
