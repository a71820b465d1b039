// The system calls of platform/system.h, the DOS name lookup and the machine
// clock in a web page. Files are those of emscripten's file system: the
// practice folder is kept in the browser's IndexedDB (the page mounts it and
// makes it the current folder), so the POSIX calls below work on it; a sync
// writes it through to IndexedDB. The clock is the page's performance.now(),
// and a sleep gives the page back to the browser until its time.
#include <dirent.h>
#include <emscripten.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "platform/dos_files.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/web/page.h"

namespace taprix {

namespace {

// Splits "dir/name" into the folder to search and the name to match.
void split_path(std::string_view path, std::string& folder, std::string& base) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        folder.assign(1, '.');
        base.assign(path.data(), path.size());
    } else {
        folder.assign(path.data(), slash + 1);
        base.assign(path.data() + slash + 1, path.size() - slash - 1);
    }
}

class PageClock final : public MachineClock {
public:
    int64_t now_ns() noexcept override { return monotonic_ns(); }
    void sleep_until(int64_t at_ns) noexcept override { sleep_until_ns(at_ns); }
};

std::string unfinished_temporary;
bool unfinished_published = false;

}  // namespace

// ---- clock ----

int64_t monotonic_ns() noexcept { return static_cast<int64_t>(emscripten_get_now() * 1e6); }

void sleep_until_ns(int64_t at_ns) noexcept {
    const int64_t left = at_ns - monotonic_ns();
    // The page runs on while the program sleeps: keys arrive, the screen is
    // drawn. A Ctrl-C typed meanwhile ends the program here.
    page_sleep_ms(left > 0 ? static_cast<double>(left) / 1e6 : 0.0);
    if (page_interrupted()) taprix::end_program();
}

int32_t system_seconds() { return static_cast<int32_t>(::time(nullptr)); }

std::unique_ptr<MachineClock> system_machine_clock() { return std::make_unique<PageClock>(); }

// A page has no clock of its own thread's processor time.
int64_t thread_cpu_ns() noexcept { return 0; }

// ---- files by descriptor ----

int create_output_file(const std::string& path) noexcept {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

int create_regular_file(const std::string& path, bool& not_regular) noexcept {
    struct stat info {};
    not_regular = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    if (not_regular) return -1;
    return create_output_file(path);
}

bool write_all(int fd, const void* bytes, std::size_t count) noexcept {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, at, count);
        if (written <= 0) return false;
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_at(int fd, int64_t offset, const void* bytes, std::size_t count) noexcept {
    return ::pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

bool sync_file(int) noexcept { return true; }  // the folder is written through at replace_file

// ---- appending (the practice record) ----
// The tab holds the folder (a Web Lock, take_current_folder), so no other
// appender can reach the file: no lock of its own is needed.
int open_append_file(const std::string& path) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
}

int64_t file_size(int fd) noexcept {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool read_at(int fd, int64_t offset, void* bytes, std::size_t count) noexcept {
    auto* at = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t got = ::pread(fd, at, count, static_cast<off_t>(offset));
        if (got <= 0) return false;
        at += got;
        offset += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Kept once the browser has the folder in IndexedDB, as a save is.
bool append_bytes(int fd, const void* bytes, std::size_t count) noexcept {
    return write_all(fd, bytes, count) && page_store_folder();
}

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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failure = errno == ENOENT ? OpenFailure::missing : OpenFailure::unreadable;
        error = errno;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        failure = OpenFailure::not_regular;
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        failure = OpenFailure::unreadable;
        error = errno;
    }
    return file;
}

// The page's folder has no links.
std::string follow_links(const std::string& path) { return path; }

WriteAccess write_access(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return WriteAccess::missing;
    return S_ISREG(info.st_mode) ? WriteAccess::allowed : WriteAccess::refused;
}

// A save in a page is never killed half way (it yields to nothing), so it
// leaves no temporary files; those of a folder brought from elsewhere are
// left to their owner.
void remove_stale_temporaries(const std::string&) {}

int create_temporary_beside(const std::string& final_name, std::string& temporary_name) {
    std::string folder, base;
    split_path(final_name, folder, base);
    const std::string prefix = folder == "." ? std::string() : folder;
    std::string pattern = prefix + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor >= 0) temporary_name = name.data();
    return descriptor;
}

int open_in_place(const std::string& path) noexcept { return ::open(path.c_str(), O_WRONLY); }

bool truncate_file(int fd, int64_t size) noexcept { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool reserve_room(int, int64_t) noexcept { return true; }  // IndexedDB says only when it is written

bool replace_file(const std::string& temporary_name, const std::string& final_name) noexcept {
    if (::rename(temporary_name.c_str(), final_name.c_str()) != 0) return false;
    // Durable once the browser has it in IndexedDB.
    return page_store_folder();
}

void remove_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

void publish_temporary(const std::string& name) noexcept {
    unfinished_temporary = name;
    unfinished_published = true;
}

void unpublish_temporary() noexcept { unfinished_published = false; }

void remove_published_temporary() noexcept {
    if (unfinished_published) ::unlink(unfinished_temporary.c_str());
}

// ---- start-up ----

void report_problem(const std::string& line) { page_report_problem(line); }

// The page takes its folder for the tab (a Web Lock) before the program starts.
bool take_current_folder() noexcept { return page_folder_taken(); }

// ---- installation ----

// The bundled data are the page's own: every start fills the folder with
// those missing.
std::string program_folder() { return "/bundled"; }

std::string system_folder_setup_command() { return "ページの再読み込み"; }

// ---- signals and threads ----

// A page has no signals: Ctrl-C is a key of the page's terminal (console.cpp),
// and a closed tab takes the sound and the serial port with it.
void install_signal_handlers() {}

// Without threads in the page's wasm, a thread would fail at its start: the
// page refuses audio=wav: (the one output with a thread) before the program starts.
std::thread start_thread_without_signals(std::function<void()> body) { return std::thread(std::move(body)); }

// ---- environment ----

// The page's settings, from its address (?wave=sine&clock=10), by the
// names of the terminal's environment variables.
const char* environment_variable(const char* name) {
    static std::map<std::string, std::string> values;
    std::string value;
    if (!page_setting(name, value)) return nullptr;
    return (values[name] = value).c_str();
}

}  // namespace taprix
