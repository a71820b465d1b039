// The system calls of platform/system.h, the DOS name lookup and the machine
// clock on Windows. Names are UTF-8 in the program and UTF-16 here, so that a
// practice text or WAV path in Japanese works whatever the ANSI code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <map>

#include "platform/delay_clock.h"
#include "platform/device_feed.h"
#include "platform/dos_files.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/utf16.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace taprix {

namespace {

// Where the last component of a path starts: after its last '\', '/' or the
// ':' of a drive ("C:name").
std::size_t base_start(std::string_view path) {
    const auto separator = path.find_last_of("\\/:");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

// A timer per thread for sleep_until_ns: the high-resolution kind where
// Windows has it (10 1803 and later; wine too), else a plain one with the
// system timer at 1 ms.
class SleepTimer {
public:
    SleepTimer() {
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (handle_ == nullptr) {
            handle_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
            static std::atomic<bool> period_set{false};
            if (!period_set.exchange(true)) timeBeginPeriod(1);
        }
    }
    ~SleepTimer() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;

    void sleep_for(int64_t ns) noexcept {
        if (handle_ == nullptr) {
            Sleep(static_cast<DWORD>(ns / 1'000'000));
            return;
        }
        LARGE_INTEGER due{};
        due.QuadPart = -std::max<int64_t>(1, ns / 100);  // relative, in 100 ns
        if (SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(handle_, INFINITE);
    }

private:
    HANDLE handle_ = nullptr;
};

class SystemMonotonic final : public MachineClock {
public:
    int64_t now_ns() noexcept override { return monotonic_ns(); }
    void sleep_until(int64_t at_ns) noexcept override { sleep_until_ns(at_ns); }
};

HANDLE os_handle(int fd) noexcept { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// ---- clock ----

// QueryPerformanceCounter: the clock the audio engine stamps its positions
// with, so the sound output places edges on the same clock as the stamps.
int64_t monotonic_ns() noexcept {
    static const int64_t frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart / frequency * 1'000'000'000 + count.QuadPart % frequency * 1'000'000'000 / frequency;
}

void sleep_until_ns(int64_t at_ns) noexcept {
    thread_local SleepTimer timer;
    const int64_t left = at_ns - monotonic_ns();
    if (left > 0) timer.sleep_for(left);
}

int32_t system_seconds() { return static_cast<int32_t>(::time(nullptr)); }

std::unique_ptr<MachineClock> system_machine_clock() { return std::make_unique<SystemMonotonic>(); }

int64_t thread_cpu_ns() noexcept {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ns = [](const FILETIME& time) {
        return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) * 100;
    };
    return ns(kernel) + ns(user);
}

// ---- files by descriptor ----

int create_output_file(const std::string& path) noexcept {
    return _wopen(to_utf16(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// Straight to the system handle: the C runtime's lock on the descriptor is
// not taken, so the console control handler's thread can write a last line
// while the program thread stands still in a write of its own.
int create_regular_file(const std::string& path, bool& not_regular) noexcept {
    not_regular = false;
    const HANDLE handle = CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        const DWORD attributes = GetFileAttributesW(to_utf16(path).c_str());
        not_regular = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        errno = cause == ERROR_PATH_NOT_FOUND ? ENOENT : cause == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return -1;
    }
    // A device (CON, NUL, a COM port) or a pipe is no file to rewrite in place.
    if (GetFileType(handle) != FILE_TYPE_DISK || !SetEndOfFile(handle)) {
        not_regular = true;
        CloseHandle(handle);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

bool write_all(int fd, const void* bytes, std::size_t count) noexcept {
    const HANDLE handle = os_handle(fd);
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, at, piece, &written, nullptr) || written == 0) return false;
        at += written;
        count -= written;
    }
    return true;
}

namespace {

// What errno says for the failure of a create or open.
int errno_of(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

}  // namespace

int open_append_file(const std::string& path) noexcept {
    const std::wstring name = to_utf16(path);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        errno = folder ? EISDIR : errno_of(cause);
        return -1;
    }
    const auto fail = [handle](int cause) {
        CloseHandle(handle);
        errno = cause;
        return -1;
    };
    if (GetFileType(handle) != FILE_TYPE_DISK) return fail(EINVAL);  // CON, NUL, a COM port, a pipe
    // One byte far beyond any end of file: Windows' locks keep readers out of
    // what they cover, and appenders need only wait for each other.
    OVERLAPPED lock_byte{};
    lock_byte.OffsetHigh = 0x40000000;
    for (int tries = 0;; ++tries) {
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock_byte)) break;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return fail(EIO);
        if (tries == 1000) return fail(EWOULDBLOCK);
        Sleep(1);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) return fail(EIO);
    return fd;
}

int64_t file_size(int fd) noexcept {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(os_handle(fd), &size)) {
        errno = EIO;
        return -1;
    }
    return size.QuadPart;
}

bool read_at(int fd, int64_t offset, void* bytes, std::size_t count) noexcept {
    const HANDLE handle = os_handle(fd);
    auto* at = static_cast<char*>(bytes);
    while (count > 0) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, at, static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30)), &got, &place) ||
            got == 0) {
            errno = EIO;
            return false;
        }
        at += got;
        offset += got;
        count -= got;
    }
    return true;
}

// The lock is held: nothing else appends between the seek and the write.
bool append_bytes(int fd, const void* bytes, std::size_t count) noexcept {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(os_handle(fd), zero, nullptr, FILE_END)) return false;
    if (write_all(fd, bytes, count)) return true;
    errno = errno_of(GetLastError());
    return false;
}

bool write_at(int fd, int64_t offset, const void* bytes, std::size_t count) noexcept {
    const HANDLE handle = os_handle(fd);
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const bool ok = WriteFile(handle, bytes, static_cast<DWORD>(count), &written, &place) && written == count;
    // A positioned write moves a synchronous handle's file pointer: back to the end.
    LARGE_INTEGER zero{};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
    return ok;
}

bool sync_file(int fd) noexcept { return FlushFileBuffers(os_handle(fd)) != 0; }

bool close_file(int fd) noexcept { return _close(fd) == 0; }

// ---- DOS names and the whole-file replace ----

// Windows names are case-blind already; the lookup only finds the spelling on
// disk, so that a rewritten file keeps it.
std::optional<std::string> find_file_name(std::string_view name) {
    const std::size_t base = base_start(name);
    const std::string_view base_name = name.substr(base);
    if (base_name.empty() || base_name == "." || base_name == ".." ||
        name.find_first_of("*?") != std::string_view::npos)
        return std::nullopt;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(to_utf16(name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    return std::string(name.substr(0, base)) + to_utf8(found.cFileName);
}

std::FILE* open_input_file(const std::string& path, OpenFailure& failure, int& error) noexcept {
    const auto fail = [&](OpenFailure why, int cause) -> std::FILE* {
        failure = why;
        error = cause;
        return nullptr;
    };
    const std::wstring wide = to_utf16(path);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        if (cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND) return fail(OpenFailure::missing, ENOENT);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(OpenFailure::not_regular, EISDIR);
        return fail(OpenFailure::unreadable, cause == ERROR_ACCESS_DENIED || cause == ERROR_SHARING_VIOLATION ? EACCES : EIO);
    }
    // Only a file on a disk: a device name (CON, NUL, COM1, ...) or a pipe
    // would hand the program the console's keys or wait without end.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return fail(OpenFailure::not_regular, EINVAL);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return fail(OpenFailure::unreadable, EIO);
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        _close(fd);
        return fail(OpenFailure::unreadable, EIO);
    }
    return file;
}

// A link on Windows is replaced as the link itself; learners' state files are not links.
std::string follow_links(const std::string& path) { return path; }

WriteAccess write_access(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(to_utf16(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return WriteAccess::missing;
    // A read-only file is one its owner means to keep, as DOS would: not replaced.
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) == 0
               ? WriteAccess::allowed
               : WriteAccess::refused;
}

void remove_stale_temporaries(const std::string& final_name) {
    const std::size_t base = base_start(final_name);
    const std::string folder = final_name.substr(0, base);
    const std::string name = final_name.substr(base);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(to_utf16(folder + "." + name + ".??????").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    };
    do {
        const std::string entry = to_utf8(found.cFileName);
        const bool ours = entry.size() == name.size() + 8 && entry[0] == '.' && entry[name.size() + 1] == '.' &&
                          std::all_of(entry.end() - 6, entry.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        const bool old = ticks(now_time) - ticks(found.ftLastWriteTime) >= int64_t{StaleTemporarySeconds} * 10'000'000;
        if (ours && old && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW(to_utf16(folder + entry).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int create_temporary_beside(const std::string& final_name, std::string& temporary_name) {
    const std::size_t base = base_start(final_name);
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = static_cast<uint64_t>(monotonic_ns()) ^ (uint64_t{GetCurrentProcessId()} << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            suffix.push_back(letters[(seed >> 33) % (sizeof letters - 1)]);
        }
        const std::string name = final_name.substr(0, base) + "." + final_name.substr(base) + "." + suffix;
        const int fd = _wopen(to_utf16(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            temporary_name = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool replace_file(const std::string& temporary_name, const std::string& final_name) noexcept {
    // One step, and not back before the move has reached the disk.
    return MoveFileExW(to_utf16(temporary_name).c_str(), to_utf16(final_name).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const std::string& path) noexcept { DeleteFileW(to_utf16(path).c_str()); }

int open_in_place(const std::string& path) noexcept {
    return _wopen(to_utf16(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

bool truncate_file(int fd, int64_t size) noexcept { return _chsize_s(fd, size) == 0; }

bool reserve_room(int fd, int64_t size) noexcept {
    const HANDLE handle = os_handle(fd);
    LARGE_INTEGER current{};
    if (!GetFileSizeEx(handle, &current) || size <= current.QuadPart) return true;  // a smaller room would cut it
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = size;
    return SetFileInformationByHandle(handle, FileAllocationInfo, &room, sizeof room) ||
           GetLastError() != ERROR_DISK_FULL;
}

// The name in UTF-16 already: the console control handler's thread removes
// the file while the program thread is held, perhaps inside the heap.
namespace {
wchar_t unfinished_temporary[4096];
std::atomic<bool> unfinished_published{false};
}  // namespace

void publish_temporary(const std::string& name) noexcept {
    const std::wstring wide = to_utf16(name);
    if (wide.size() >= std::size(unfinished_temporary)) return;
    std::copy(wide.begin(), wide.end(), unfinished_temporary);
    unfinished_temporary[wide.size()] = L'\0';
    unfinished_published.store(true);
}

void unpublish_temporary() noexcept { unfinished_published.store(false); }

void remove_published_temporary() noexcept {
    if (unfinished_published.load()) DeleteFileW(unfinished_temporary);
}

// ---- start-up ----

void report_problem(const std::string& line) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(error, &mode)) {
        // The console's own code page would show a path in Japanese as noise.
        const std::wstring wide = to_utf16(line + "\n");
        WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        const std::string bytes = line + "\n";
        WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

// Windows locks no folder: a named mutex of the folder's identity (its
// volume and file index, the same through any path to it) stands for the
// lock. The handle stays open for the life of the process; the system
// closes it at any end, and the mutex goes with the last handle.
bool take_current_folder() noexcept {
    const HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION identity{};
    const bool known = GetFileInformationByHandle(folder, &identity);
    CloseHandle(folder);
    if (!known) return true;
    char name[64];
    std::snprintf(name, sizeof name, "Local\\taprix-folder-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(identity.dwVolumeSerialNumber),
                  static_cast<unsigned long>(identity.nFileIndexHigh),
                  static_cast<unsigned long>(identity.nFileIndexLow));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, to_utf16(name).c_str());
    if (mutex == nullptr) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;  // ours until the process ends
    CloseHandle(mutex);
    return false;
}

// ---- installation ----

// The bundled data lie beside taprix.exe in the unpacked ZIP: robocopy,
// which every Windows has, copies them into the current folder and, with
// /XC /XN /XO, leaves every file that is there already as it is.
std::string program_folder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring exe(path, length < MAX_PATH ? length : 0);
    const auto slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : to_utf8(exe.substr(0, slash));
}

std::string system_folder_setup_command() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe(path, length < MAX_PATH ? length : 0);
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    wchar_t here[MAX_PATH];
    const DWORD here_length = GetCurrentDirectoryW(MAX_PATH, here);
    const bool elsewhere = CompareStringOrdinal(folder.c_str(), static_cast<int>(folder.size()) - 1, here,
                                                static_cast<int>(here_length), TRUE) != CSTR_EQUAL;
    if (!folder.empty() && elsewhere && GetFileAttributesW((folder + L"TAPRIX.DT").c_str()) != INVALID_FILE_ATTRIBUTES)
        return "robocopy \"" + to_utf8(folder.substr(0, folder.size() - 1)) +
               "\" . TAPRIX.DT TAPRIX.TXT TAPRIX.PAR taprixdt.* /XC /XN /XO";
    return "taprix-" TAPRIX_VERSION "-windows-x86_64.zip";
}

// ---- environment ----

const char* environment_variable(const char* name) {
    // Read once at start, from the program thread only.
    static std::map<std::string, std::string> values;
    const wchar_t* value = _wgetenv(to_utf16(name).c_str());
    if (value == nullptr) return nullptr;
    return (values[name] = to_utf8(value)).c_str();
}

}  // namespace taprix
