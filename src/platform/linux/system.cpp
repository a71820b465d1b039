// The system calls of platform/system.h, the DOS name lookup and the machine
// clock on Linux (and any POSIX system).
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/delay_clock.h"
#include "platform/device_feed.h"
#include "platform/dos_files.h"
#include "platform/linux/quiet_stderr.h"
#include "platform/linux/timing_priority.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace taprix {

namespace {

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

// The temporary file of the save in progress, for the signal handlers: the
// name is written before it is published and unpublished before it changes.
char unfinished_temporary[PATH_MAX];
volatile sig_atomic_t unfinished_published = 0;

class SystemMonotonic final : public MachineClock {
public:
    SystemMonotonic() {
        // The kernel may otherwise end a sleep up to 50 us late to batch wake-ups.
        prctl(PR_SET_TIMERSLACK, 1UL);
    }
    int64_t now_ns() noexcept override { return monotonic_ns(); }
    void sleep_until(int64_t at_ns) noexcept override { sleep_until_ns(at_ns); }
    bool set_timing_priority(bool raised) noexcept override { return set_thread_timing_priority(raised); }
};

}  // namespace

// ---- clock ----

int64_t monotonic_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_until_ns(int64_t at_ns) noexcept {
    const timespec at{static_cast<time_t>(at_ns / 1'000'000'000), static_cast<long>(at_ns % 1'000'000'000)};
    // EINTR (a signal) ends the sleep early; callers check the time again.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

int32_t system_seconds() { return static_cast<int32_t>(::time(nullptr)); }

std::unique_ptr<MachineClock> system_machine_clock() { return std::make_unique<SystemMonotonic>(); }

int64_t thread_cpu_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// ---- files by descriptor ----

int create_output_file(const std::string& path) noexcept {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int create_regular_file(const std::string& path, bool& not_regular) noexcept {
    not_regular = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        not_regular = true;
        return -1;
    }
    // Non-blocking, so that a FIFO put in its place meanwhile cannot hold the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        not_regular = true;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool write_all(int fd, const void* bytes, std::size_t count) noexcept {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, at, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

int open_append_file(const std::string& path) noexcept {
    // Non-blocking, so that a FIFO cannot hold the open; then only a regular file is taken.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const auto fail = [fd](int cause) {
        ::close(fd);
        errno = cause;
        return -1;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno);
    if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Another appender holds it for the microseconds of its write; one that
    // holds it a second is stuck, and the line is not worth waiting longer.
    for (int tries = 0;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(errno);
        if (tries == 1000) return fail(EWOULDBLOCK);
        const timespec millisecond{0, 1'000'000};
        ::nanosleep(&millisecond, nullptr);
    }
}

int64_t file_size(int fd) noexcept {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool read_at(int fd, int64_t offset, void* bytes, std::size_t count) noexcept {
    auto* at = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t got = ::pread(fd, at, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        offset += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// O_APPEND puts every write at the end.
bool append_bytes(int fd, const void* bytes, std::size_t count) noexcept { return write_all(fd, bytes, count); }

bool write_at(int fd, int64_t offset, const void* bytes, std::size_t count) noexcept {
    return ::pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

bool sync_file(int fd) noexcept { return ::fsync(fd) == 0; }

bool close_file(int fd) noexcept { return ::close(fd) == 0; }

// ---- DOS names and the whole-file replace ----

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

std::FILE* open_input_file(const std::string& path, OpenFailure& failure, int& error) noexcept {
    const auto fail = [&](OpenFailure why, int cause) -> std::FILE* {
        failure = why;
        error = cause;
        return nullptr;
    };
    // Non-blocking, so that a FIFO cannot hold the open; then only a regular
    // file is taken (a FIFO or /dev/zero would never end).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return fail(errno == ENOENT ? OpenFailure::missing : OpenFailure::unreadable, errno);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int cause = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return fail(OpenFailure::not_regular, cause);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int cause = errno;
        ::close(descriptor);
        return fail(OpenFailure::unreadable, cause);
    }
    return file;
}

std::string follow_links(const std::string& start) {
    std::string path = start;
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

WriteAccess write_access(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return WriteAccess::missing;
    // Write permission as the file's mode means it: a file that nobody may
    // write (mode 0444) is not written even by a user whom the system would let.
    const bool may_write = (info.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    return S_ISREG(info.st_mode) && may_write ? WriteAccess::allowed : WriteAccess::refused;
}

void remove_stale_temporaries(const std::string& final_name) {
    std::string folder, base;
    split_path(final_name, folder, base);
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

int create_temporary_beside(const std::string& final_name, std::string& temporary_name) {
    std::string folder, base;
    split_path(final_name, folder, base);
    const std::string prefix = folder == "." ? std::string() : folder;
    std::vector<char> pattern;
    const std::string temporary = prefix + "." + base + ".XXXXXX";
    pattern.assign(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) return -1;
    temporary_name = pattern.data();
    // Keep the old file's permissions (and, where we may, its owner); a new
    // file gets the usual ones.
    struct stat info {};
    const bool exists = ::stat(final_name.c_str(), &info) == 0;
    ::fchmod(descriptor, exists ? (info.st_mode & 07777) : 0644);
    if (exists && ::geteuid() == 0) (void)!::fchown(descriptor, info.st_uid, info.st_gid);
    return descriptor;
}

int open_in_place(const std::string& path) noexcept { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }

bool truncate_file(int fd, int64_t size) noexcept { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool reserve_room(int fd, int64_t size) noexcept {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 || errno == EOPNOTSUPP;
}

bool replace_file(const std::string& temporary_name, const std::string& final_name) noexcept {
    if (::rename(temporary_name.c_str(), final_name.c_str()) != 0) return false;
    // Make the rename itself durable, so a power cut cannot bring back the old file.
    std::string folder, base;
    split_path(final_name, folder, base);
    const int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder_descriptor >= 0) {
        ::fsync(folder_descriptor);
        ::close(folder_descriptor);
    }
    return true;
}

void remove_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

void publish_temporary(const std::string& name) noexcept {
    if (name.size() >= sizeof unfinished_temporary) return;
    std::memcpy(unfinished_temporary, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished_published = 1;
}

void unpublish_temporary() noexcept {
    unfinished_published = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_published_temporary() noexcept {
    if (unfinished_published) ::unlink(unfinished_temporary);
}

// ---- start-up ----

void report_problem(const std::string& line) {
    const std::string text = line + "\n";
    write_all(own_error_output(), text.data(), text.size());
}

// A lock on the folder itself: it adds no file, and it is the folder that is
// shared (a symbolic link to it, or a second path to it, is the same folder).
// The descriptor stays open for the life of the process.
bool take_current_folder() noexcept {
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return true;
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
    const int cause = errno;
    ::close(folder);
    return cause != EWOULDBLOCK;  // a file system without locks: no refusal on a guess
}

// ---- installation ----

std::string program_folder() {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : binary.parent_path().string();
}

std::string system_folder_setup_command() {
    std::error_code error;
    if (const std::string found = program_folder(); !found.empty()) {
        const std::filesystem::path folder(found);
        if (std::filesystem::exists(folder / "taprix-init-folder", error)) return "taprix-init-folder";
        const auto script = folder.parent_path() / "scripts" / "taprix-init-folder";
        if (std::filesystem::exists(script, error)) return script.lexically_normal().string();
    }
    return "taprix-init-folder";
}

// ---- environment ----

const char* environment_variable(const char* name) { return std::getenv(name); }

}  // namespace taprix
