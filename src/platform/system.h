// What each system provides beneath the portable platform: the one list a
// new port implements, top to bottom, in a folder of its own (linux/,
// windows/, web/). Nothing else in src/platform/ knows the system, and nothing
// above src/platform/ includes this header's implementations. Names and paths
// are UTF-8 everywhere; a system that wants UTF-16 converts at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/backend.h"
#include "platform/dos_files.h"

namespace taprix {

// ---- clocks ----
// The monotonic clock every stamp and edge is placed on.
int64_t monotonic_ns() noexcept;
// Sleeps until a monotonic time; may end early (a signal), never much late.
void sleep_until_ns(int64_t at_ns) noexcept;
int32_t system_seconds();  // the system clock in whole seconds
// Processor time of the calling thread, for the outputs' reports.
int64_t thread_cpu_ns() noexcept;

// The monotonic clock and a sleep on it, as the paced delay loop sees them; a
// test stands in a scripted one.
class MachineClock {
public:
    virtual ~MachineClock() = default;
    virtual int64_t now_ns() noexcept = 0;
    virtual void sleep_until(int64_t at_ns) noexcept = 0;
    // The calling thread's waits at a priority above ordinary work (raised),
    // so that a busy machine does not make them end late, or back at the
    // ordinary one. True when the thread now runs at the raised priority;
    // false where the system does not allow it (asked once).
    virtual bool set_timing_priority(bool /*raised*/) noexcept { return false; }
};
// The real one: monotonic_ns, the system's finest sleep and its timing
// priority (Linux: SCHED_FIFO 1 where RLIMIT_RTPRIO or the privilege allows,
// bounded by RLIMIT_RTTIME; Windows: none, as a thread raised above normal
// was seen to upset the sound device under wine).
std::unique_ptr<MachineClock> system_machine_clock();

// ---- files by descriptor (a C runtime descriptor on Windows) ----
// Created or emptied for writing; -1 with errno set when that fails.
int create_output_file(const std::string& path) noexcept;
// The same for a file that must be a regular one (it is rewritten in place):
// a FIFO, a device or a folder is refused, with `not_regular` set, and never
// waited for.
int create_regular_file(const std::string& path, bool& not_regular) noexcept;
// Every byte, retried after interruptions. Async-signal-safe on POSIX; on
// Windows safe from the console control handler's thread.
bool write_all(int fd, const void* bytes, std::size_t count) noexcept;
// Writes at an offset from the start; later write_all calls still append.
bool write_at(int fd, int64_t offset, const void* bytes, std::size_t count) noexcept;
bool sync_file(int fd) noexcept;   // the bytes are on the disk
bool close_file(int fd) noexcept;

// ---- appending (the practice record) ----
// The file opened for reading and for writing at its end (created when
// missing, never emptied), locked against every other appender of it until
// it is closed; -1 with errno set: EISDIR or EINVAL for a folder, a FIFO or
// a device, EWOULDBLOCK when another appender held the lock for a second.
// The lock is not the whole file's on Windows, so that readers still read.
int open_append_file(const std::string& path) noexcept;
int64_t file_size(int fd) noexcept;  // -1 with errno set
bool read_at(int fd, int64_t offset, void* bytes, std::size_t count) noexcept;  // all of them, or false
// Writes every byte at the end of the file, in one write where the system
// takes it whole (retried for what a short write left).
bool append_bytes(int fd, const void* bytes, std::size_t count) noexcept;

// ---- the DOS files' steps ----
// The name as it stands on disk for a case-blind match of `name`, or nothing.
std::optional<std::string> find_file_name(std::string_view name);
// A binary reading stream on a regular file, or nullptr with why (and the
// errno of it): a folder, a FIFO or a device is no data file.
std::FILE* open_input_file(const std::string& path, OpenFailure& failure, int& error) noexcept;
// The file a chain of symbolic links ends at (which may not exist yet), so
// that a save replaces the target and leaves the links in place.
std::string follow_links(const std::string& path);
// Whether a state file may be replaced: it is not there yet, or it is a
// regular file that its permissions let anyone and us write.
enum class WriteAccess { missing, allowed, refused };
WriteAccess write_access(const std::string& path);
// Removes the temporary files that saves of this file left when they were
// killed (a power cut, SIGKILL): ours, and older than any save takes.
void remove_stale_temporaries(const std::string& final_name);
// A new file in the folder of `final_name`, named from it, with the old
// file's permissions (a new one gets the usual ones); -1 with errno set when
// impossible (EACCES or EPERM: the folder refuses us).
int create_temporary_beside(const std::string& final_name, std::string& temporary_name);
// The file itself for writing, not emptied; -1 when impossible.
int open_in_place(const std::string& path) noexcept;
bool truncate_file(int fd, int64_t size) noexcept;
// Takes room on the disk for `size` bytes without changing the file's length;
// true where the system cannot say (the write then finds out).
bool reserve_room(int fd, int64_t size) noexcept;
// Puts the temporary file in place of `final_name` in one step and makes the
// change durable; false leaves the old file as it was.
bool replace_file(const std::string& temporary_name, const std::string& final_name) noexcept;
void remove_file(const std::string& path) noexcept;
// The temporary file of the save in progress, kept where an ending signal
// (or console event) can remove it without allocating.
void publish_temporary(const std::string& name) noexcept;
void unpublish_temporary() noexcept;
void remove_published_temporary() noexcept;  // async-signal-safe

// ---- start-up, environment and installation ----
// One line on the standard error, before the console is set up: as UTF-8
// bytes, or as the characters themselves on a Windows console.
void report_problem(const std::string& line);
// Takes the current folder for this process until it ends, so that a second
// taprix there can be refused before it opens anything: two would each save
// their own state files over the other's. The system lets go at any end of
// the process, a kill included, so no lock is ever left behind. False only
// when another process holds the folder; true where it cannot be locked.
bool take_current_folder() noexcept;
// The value of an environment variable in UTF-8, or nullptr when unset. The
// pointer stays valid until the program ends.
const char* environment_variable(const char* name);
// The folder that holds the running program's executable, or "" when the
// system cannot say.
std::string program_folder();
// The command that fills the current folder with the bundled data, as this
// program was installed or built (folder_setup_command() of the seam).
std::string system_folder_setup_command();

// ---- signals and threads ----
// Every end of the process that can be caught (Ctrl-C, a closed terminal,
// SIGTERM and the like, a console's close) ends the program with status 0 and
// the outputs quiet; crash signals silence the outputs and put the terminal
// back before the crash goes on; each removes a state file's unfinished
// temporary file. Where the system can stop a program (Ctrl-Z), the outputs
// are held quiet while it stands and sound again after it continues.
void install_signal_handlers();
// A thread of an output's own (the WAV writer) that takes no signals: the
// handlers run on the program's thread and may wait for it.
std::thread start_thread_without_signals(std::function<void()> body);

// ---- the devices ----
// The console on standard input and output, in the terminal's character set
// (Linux: the locale's; Windows: the console's own, or a pipe's UTF-8).
std::unique_ptr<ConsoleBackend> open_terminal_console();
// TAPRIX_AUDIO=auto: the default sound device, opened beside the program
// (FeedSoundOutput) once it has answered, which takes milliseconds. When
// none can be opened it returns nullptr with `error` set; when none has
// answered within FeedSoundOutput::AnswerLimitNs it returns the output with
// `error` set (it runs silent until the device answers). The caller says
// the line and runs silent.
std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error);
// TAPRIX_KEYER=parport:DEVICE and serial:DEVICE; nullptr with one plain line
// in `error` where the system has no such port or it cannot be opened.
std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error);
std::unique_ptr<KeyingOutput> open_serial_keying(const std::string& device, std::string& error);

}  // namespace taprix
