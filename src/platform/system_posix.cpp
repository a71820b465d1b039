// The system calls of platform/system.h, the DOS name lookup and the machine
// clock on Linux (and any POSIX system).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/delay_clock.h"
#include "platform/device_feed.h"
#include "platform/dos_files.h"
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

class SystemMonotonic final : public MachineClock {
public:
    SystemMonotonic() {
        // The kernel may otherwise end a sleep up to 50 us late to batch wake-ups.
        prctl(PR_SET_TIMERSLACK, 1UL);
    }
    int64_t now_ns() noexcept override { return monotonic_ns(); }
    void sleep_until(int64_t at_ns) noexcept override { sleep_until_ns(at_ns); }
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

std::FILE* open_input_file(const std::string& path) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
    return std::fopen(path.c_str(), "rb");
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
    // Keep the old file's permissions; a new file gets the usual ones.
    struct stat info {};
    const mode_t permissions = ::stat(final_name.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    ::fchmod(descriptor, permissions);
    return descriptor;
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

// ---- start-up ----

void report_problem(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// ---- environment ----

const char* environment_variable(const char* name) { return std::getenv(name); }

}  // namespace taprix
