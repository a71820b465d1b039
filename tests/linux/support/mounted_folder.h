// A tmpfs of its own as the current folder, for tests of a disk that says no
// (read-only, full); only where mounting is allowed (root).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace taprix::testing {

class MountedFolder {
public:
    // Mounted at base/disk with the tmpfs options ("size=1m"), which becomes
    // the current folder; mounted() says whether that worked, error() why not.
    MountedFolder(const TempFolder& base, const std::string& options);
    ~MountedFolder();  // back to base, unmounted
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return point_; }
    bool make_read_only();
    // Shrinks the disk to what it holds now and `free_bytes` more.
    bool leave_free(long free_bytes);

private:
    std::filesystem::path base_;
    std::filesystem::path point_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace taprix::testing
