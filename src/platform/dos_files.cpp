#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace taprix {

namespace {

FileFaults injected_faults;
int writes_made = 0;

// The temporary file of the save in progress, for the signal handlers: the
// name is written before it is published and unpublished before it changes.
char unfinished_temporary[PATH_MAX];
volatile sig_atomic_t unfinished_published = 0;

void publish_temporary(const std::string& name) {
    if (name.size() >= sizeof unfinished_temporary) return;
    std::memcpy(unfinished_temporary, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished_published = 1;
}

void unpublish_temporary() {
    unfinished_published = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Splits "dir/name" into the folder to search and the name to match.
void split_path(std::string_view path, std::string& folder, std::string& base) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        folder.assign(1, '.');
        base.assign(path.data(), path.size());
    } else {
        folder.assign(path.data(), slash + 1);  // keeps the slash, so "/" stays the root
        base.assign(path.data() + slash + 1, path.size() - slash - 1);
    }
}

// The file a chain of symbolic links ends at (which may not exist yet), so that
// a save replaces the target and leaves the links in place.
std::string follow_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (length < 0) return path;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.starts_with('/')) {
            path = next;
        } else {
            std::string folder, base;
            split_path(path, folder, base);
            path = (folder == "." ? std::string() : folder) + next;
        }
    }
    return path;
}

// Write permission as the file's mode means it: a file that nobody may write
// (mode 0444) is not written even by a user whom the system would let.
bool may_write(const std::string& path, const struct stat& info) {
    return (info.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// ".NAME.XXXXXX", the form of our temporary files for NAME (in any case).
bool is_temporary_of(const char* entry, const std::string& base) {
    const std::size_t length = std::strlen(entry);
    if (length != base.size() + 8 || entry[0] != '.' || entry[base.size() + 1] != '.') return false;
    if (::strncasecmp(entry + 1, base.c_str(), base.size()) != 0) return false;
    for (std::size_t i = base.size() + 2; i < length; ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// Removes what saves of `base` that were killed (SIGKILL, a power cut) left in
// `folder`: our own temporary files old enough that no save is writing them.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return;
    const std::string prefix = folder == "." ? std::string() : folder;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        if (!is_temporary_of(entry->d_name, base)) continue;
        const std::string path = prefix + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (now - info.st_mtime >= StaleTemporarySeconds) ::unlink(path.c_str());
    }
    ::closedir(directory);
}

bool write_all(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void set_file_faults(const FileFaults& faults) {
    injected_faults = faults;
    writes_made = 0;
}

std::optional<std::string> find_file_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string folder, base;
    split_path(name, folder, base);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    const std::string prefix = folder == "." ? std::string() : folder;

    struct stat info {};
    if (::stat((prefix + base).c_str(), &info) == 0) return prefix + base;  // exact spelling first

    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(directory)) {
        if (::strcasecmp(entry->d_name, base.c_str()) == 0) {
            found = prefix + entry->d_name;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// ---- InputFile ----

bool InputFile::open(std::string_view name, FileMode mode) {
    close();
    mode_ = mode;
    ended_ = false;
    failure_ = OpenFailure::none;
    failure_error_ = 0;
    const auto on_disk = find_file_name(name);
    name_on_disk_ = on_disk ? *on_disk : std::string(name);
    const auto fail = [this](OpenFailure failure, int error) {
        failure_ = failure;
        failure_error_ = error;
        return false;
    };
    if (!on_disk) return fail(OpenFailure::missing, ENOENT);
    // Non-blocking, so that a FIFO cannot hold the open; then only a regular
    // file is taken (a FIFO or /dev/zero would never end).
    const int descriptor = ::open(on_disk->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return fail(errno == ENOENT ? OpenFailure::missing : OpenFailure::unreadable, errno);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return fail(OpenFailure::not_regular, error);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    file_ = ::fdopen(descriptor, "rb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return fail(OpenFailure::unreadable, error);
    }
    return true;
}

void InputFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int InputFile::get_byte() {
    if (!file_ || ended_) return -1;
    for (;;) {
        const int byte = std::fgetc(file_);
        if (byte == EOF) return -1;
        if (mode_ == FileMode::binary) return byte;
        if (byte == '\r') continue;
        if (byte == 26) {
            ended_ = true;
            return -1;
        }
        return byte;
    }
}

bool InputFile::read_line(std::string& line, std::size_t capacity) {
    line.clear();
    if (capacity < 2) return false;
    while (line.size() < capacity - 1) {
        const int byte = get_byte();
        if (byte < 0) break;
        line.push_back(static_cast<char>(byte));
        if (byte == '\n') break;
    }
    return !line.empty();
}

bool InputFile::seek(int32_t offset) {
    if (!file_ || offset < 0) return false;
    ended_ = false;
    return std::fseek(file_, offset, SEEK_SET) == 0;
}

// ---- ReplacingFile ----

bool ReplacingFile::open(std::string_view name, FileMode mode) {
    discard();
    mode_ = mode;
    failed_ = false;
    in_place_ = false;
    in_place_bytes_.clear();
    if (injected_faults.fail_create) return false;
    const auto existing = find_file_name(name);
    final_name_ = follow_links(existing ? *existing : std::string(name));
    struct stat info {};
    const bool exists = ::stat(final_name_.c_str(), &info) == 0;
    if (exists && (!S_ISREG(info.st_mode) || !may_write(final_name_, info))) return false;
    std::string folder, base;
    split_path(final_name_, folder, base);
    remove_stale_temporaries(folder, base);
    const std::string prefix = folder == "." ? std::string() : folder;
    std::vector<char> pattern;
    const std::string temporary = prefix + "." + base + ".XXXXXX";
    pattern.assign(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    descriptor_ = ::mkstemp(pattern.data());
    if (descriptor_ < 0) {
        // Only a folder that refuses us, not a full disk: the file may be
        // written, so in place rather than lose the session.
        if (!exists || (errno != EACCES && errno != EPERM)) return false;
        descriptor_ = ::open(final_name_.c_str(), O_WRONLY | O_CLOEXEC);
        in_place_ = descriptor_ >= 0;
        return in_place_;
    }
    temporary_name_ = pattern.data();
    publish_temporary(temporary_name_);
    // Keep the old file's permissions (and, where we may, its owner); a new
    // file gets the usual ones.
    ::fchmod(descriptor_, exists ? (info.st_mode & 07777) : 0644);
    if (exists && ::geteuid() == 0) (void)!::fchown(descriptor_, info.st_uid, info.st_gid);
    return true;
}

void ReplacingFile::write(std::string_view bytes) {
    if (descriptor_ < 0 || failed_) return;
    if (injected_faults.fail_write_after >= 0 && writes_made++ >= injected_faults.fail_write_after) {
        failed_ = true;
        return;
    }
    std::string converted;
    if (mode_ == FileMode::text) {
        converted.reserve(bytes.size() + bytes.size() / 8);
        for (const char byte : bytes) {
            if (byte == '\n') converted.push_back('\r');
            converted.push_back(byte);
        }
        bytes = converted;
    }
    if (in_place_)
        in_place_bytes_.append(bytes);
    else
        failed_ = !write_all(descriptor_, bytes.data(), bytes.size());
}

bool ReplacingFile::commit() {
    if (descriptor_ < 0) return false;
    if (in_place_) {
        // Not atomic, but the room is taken before a byte changes (a full disk
        // leaves the old file whole), and every byte is written and synced
        // before the file is cut to its new length.
        const auto size = static_cast<off_t>(in_place_bytes_.size());
        const bool room = ::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP;
        bool ok = room && !failed_ && !injected_faults.fail_commit &&
                  write_all(descriptor_, in_place_bytes_.data(), in_place_bytes_.size()) &&
                  ::ftruncate(descriptor_, size) == 0 &&
                  ::fsync(descriptor_) == 0;
        ok = (::close(descriptor_) == 0) && ok;
        descriptor_ = -1;
        in_place_bytes_.clear();
        return ok;
    }
    bool ok = !failed_ && !injected_faults.fail_commit && ::fsync(descriptor_) == 0;
    ok = (::close(descriptor_) == 0) && ok;
    descriptor_ = -1;
    if (ok) ok = ::rename(temporary_name_.c_str(), final_name_.c_str()) == 0;
    if (!ok) ::unlink(temporary_name_.c_str());
    unpublish_temporary();
    if (ok) {
        // Make the rename itself durable, so a power cut cannot bring back the old file.
        std::string folder, base;
        split_path(final_name_, folder, base);
        const int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder_descriptor >= 0) {
            ::fsync(folder_descriptor);
            ::close(folder_descriptor);
        }
    }
    temporary_name_.clear();
    return ok;
}

void ReplacingFile::discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_name_.empty()) {
        ::unlink(temporary_name_.c_str());
        unpublish_temporary();
        temporary_name_.clear();
    }
    in_place_ = false;
    in_place_bytes_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

void remove_unfinished_temporary_file() noexcept {
    if (unfinished_published) ::unlink(unfinished_temporary);
}

}  // namespace taprix
