/*
 * Mounts a tmpfs on a folder of its own and moves the process into it; later calls remount it
 * read-only or smaller, and the destructor leaves the folder before it unmounts.
 */
#include "linux/support/mounted_folder.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace taprix::testing {

namespace fs = std::filesystem;

MountedFolder::MountedFolder(const TempFolder& base, const std::string& options)
    : base_(base.path()), point_(base.path() / "disk") {
    fs::create_directory(point_);
    if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    mounted_ = true;
    fs::current_path(point_);
}

MountedFolder::~MountedFolder() {
    fs::current_path(base_);
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
}

bool MountedFolder::make_read_only() {
    return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Used bytes plus `free_bytes` become the new size: 256 blocks with 250 free at 4096 bytes and
// 8192 asked give 24576 + 8192, so size=32768.
bool MountedFolder::leave_free(long free_bytes) {
    struct statvfs info {};
    if (::statvfs(point_.c_str(), &info) != 0) return false;
    const auto used = static_cast<long>((info.f_blocks - info.f_bfree) * info.f_frsize);
    const std::string size = "size=" + std::to_string(used + free_bytes);
    return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT, size.c_str()) == 0;
}

}  // namespace taprix::testing
