// The system calls of platform/system.h, the DOS name lookup and the machine
// clock on Windows. Names are UTF-8 in the program and UTF-16 here, so that a
// practice text or WAV path in Japanese works whatever the ANSI code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>

#include "platform/delay_clock.h"
#include "platform/device_feed.h"
#include "platform/dos_files.h"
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

std::FILE* open_input_file(const std::string& path) noexcept {
    // Only a file on a disk: a device name (CON, NUL, COM1, ...) or a pipe
    // would hand the program the console's keys or wait without end.
    const HANDLE handle = CreateFileW(to_utf16(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;  // missing, a folder, no access
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) _close(fd);
    return file;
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

// ---- environment ----

const char* environment_variable(const char* name) {
    // Read once at start, from the program thread only.
    static std::map<std::string, std::string> values;
    const wchar_t* value = _wgetenv(to_utf16(name).c_str());
    if (value == nullptr) return nullptr;
    return (values[name] = to_utf8(value)).c_str();
}

}  // namespace taprix
