/*
 * Decides for each wanted file whether the one in the folder may be replaced, and does the
 * replacing. The side file is read into a map of digests, which the first loop of fill_koch_folder
 * updates while it sorts the files into unchanged, kept and to be written. No file is touched
 * until that loop has seen them all. The side file is then written before the files and again
 * after them, so the record covers whatever an interrupted run leaves.
 */
#include "companions/koch/koch_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "companions/common/companion.h"
#include "platform/dos_files.h"

namespace taprix {

namespace {

std::string path_in(const std::string& folder, const std::string& name) {
    return folder.empty() || folder == "." ? name : folder + "/" + name;
}

// Every byte of the file, or nothing when it is not there. `unreadable`
// when it is there but cannot be read.
std::optional<std::string> file_bytes(const std::string& path, bool& unreadable) {
    unreadable = false;
    InputFile file;
    if (!file.open(path, FileMode::binary)) {
        unreadable = file.failure() != OpenFailure::missing;
        return std::nullopt;
    }
    std::string bytes;
    for (int byte = file.get_byte(); byte >= 0; byte = file.get_byte()) bytes.push_back(static_cast<char>(byte));
    return bytes;
}

// The side file: one line a file, "NAME DIGEST"; a name may have two while
// its file is being replaced (the old digest and the new).
using Digests = std::map<std::string, std::set<std::string>>;

bool read_side_file(const std::string& folder, Digests& digests, std::string& problem) {
    bool unreadable = false;
    const auto bytes = file_bytes(path_in(folder, KochSideFile), unreadable);
    if (unreadable) {
        problem = path_in(folder, KochSideFile) + ": " + tr("cannot be read");
        return false;
    }
    // No side file is no error: the digests stay empty, and only absent files and untouched
    // bundled copies can be written.
    if (!bytes) return true;
    std::size_t at = 0;
    while (at < bytes->size()) {
        std::size_t end = bytes->find('\n', at);
        if (end == std::string::npos) end = bytes->size();
        std::string line = bytes->substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The digest has no blank in it, so the last blank divides the line and a name may hold
        // blanks itself. A line without one is passed over.
        const std::size_t blank = line.rfind(' ');
        if (blank == std::string::npos) continue;
        // Lines with the same name add to one set, which is how both digests of an interrupted
        // replacement come back.
        digests[line.substr(0, blank)].insert(line.substr(blank + 1));
    }
    return true;
}

// The bytes go through ReplacingFile, and only a successful commit counts as written.
bool write_whole(const std::string& path, const std::string& bytes) {
    ReplacingFile file;
    if (!file.open(path, FileMode::binary)) return false;
    file.write(bytes);
    return file.commit();
}

bool write_side_file(const std::string& folder, const Digests& digests) {
    std::string text = "# taprix-koch: the files it wrote here and their digests, so that it replaces\r\n"
                       "# only these. A file changed since, or left out here, is yours: it stays.\r\n";
    for (const auto& [name, set] : digests)
        for (const std::string& digest : set) text += name + " " + digest + "\r\n";
    return write_whole(path_in(folder, KochSideFile), text);
}

}  // namespace

std::string file_digest(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // Taken as unsigned: a byte from 0x80 up would otherwise be sign-extended where char is
        // signed and change the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[17];
    // Digests are compared as text, so the zero padding and the lower case are part of the format.
    // 16 digits and the ending NUL fill the 17 characters.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool fill_koch_folder(const std::string& folder, const std::string& bundled, const std::vector<FolderFile>& files,
                      const std::string& required, FolderOutcome& outcome, std::string& problem) {
    outcome = FolderOutcome{};
    Digests digests;
    if (!read_side_file(folder, digests, problem)) return false;

    std::vector<const FolderFile*> to_write;
    for (const FolderFile& file : files) {
        bool unreadable = false;
        const auto present = file_bytes(path_in(folder, file.name), unreadable);
        if (unreadable) {
            problem = path_in(folder, file.name) + ": " + tr("cannot be read");
            return false;
        }
        const std::string wanted = file_digest(file.bytes);
        if (present && *present == file.bytes) {  // already so: nothing to do
            // Recorded even though nothing is written, so that the next lesson may replace the
            // file. Any older digests of that name go.
            digests[file.name] = {wanted};
            continue;
        }
        bool replaceable = !present;
        if (present) {
            const auto recorded = digests.find(file.name);
            // A present file needs proof: its digest now must be one that was recorded. One
            // changed byte gives another digest, and the file is kept.
            replaceable = recorded != digests.end() && recorded->second.count(file_digest(*present)) > 0;
            if (!replaceable && !bundled.empty()) {
                bool ignored = false;
                // A bundled copy that is missing or cannot be read proves nothing, so the file in
                // the folder is kept.
                const auto bundled_copy = file_bytes(path_in(bundled, file.name), ignored);
                replaceable = bundled_copy && *bundled_copy == *present;
            }
        }
        if (!replaceable) {
            outcome.kept.push_back(file.name);
            // A digest left here would let a later run replace the file should it ever hold those
            // bytes again.
            digests.erase(file.name);  // it is the learner's now
            continue;
        }
        // The old digest is added for bundled copies too, which had no record until now.
        if (present) digests[file.name].insert(file_digest(*present));
        digests[file.name].insert(wanted);
        to_write.push_back(&file);
    }
    for (const std::string& kept : outcome.kept)
        if (kept == required) return true;  // the lesson cannot be put in place: nothing is written

    // Old and new digests first, so that a file is ours whichever of the
    // two it holds if this is cut short; then the files; then the new alone.
    if (!to_write.empty() && !write_side_file(folder, digests)) {
        problem = path_in(folder, KochSideFile) + ": " + tr("cannot be written");
        return false;
    }
    for (const FolderFile* file : to_write) {
        if (!write_whole(path_in(folder, file->name), file->bytes)) {
            problem = path_in(folder, file->name) + ": " + tr("cannot be written");
            return false;
        }
        // The single digest takes the place of the set, but only in memory; the side file holds
        // both until the last write below.
        digests[file->name] = {file_digest(file->bytes)};
        outcome.written.push_back(file->name);
    }
    // Runs even when no file was written, since the loop may have added digests of unchanged files
    // or dropped those of kept ones.
    if (!write_side_file(folder, digests)) {
        problem = path_in(folder, KochSideFile) + ": " + tr("cannot be written");
        return false;
    }
    return true;
}

}  // namespace taprix
