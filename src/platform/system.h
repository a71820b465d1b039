// The few system calls beneath the portable back ends (the DOS files, the WAV
// and log outputs, the paced clock), one implementation per system:
// system_posix.cpp on Linux, windows/system.cpp on Windows. Names and paths
// are UTF-8 on both; Windows gets them as UTF-16 at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos_files.h"

namespace taprix {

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

// ---- start-up ----
// One line on the standard error, before the console is set up: as UTF-8
// bytes, or as the characters themselves on a Windows console.
void report_problem(const std::string& line);

// ---- installation ----
// The folder that holds the running program's executable (UTF-8), or "" when
// the system cannot say.
std::string program_folder();

// ---- environment ----
// The value of an environment variable in UTF-8, or nullptr when unset. The
// pointer stays valid until the program ends.
const char* environment_variable(const char* name);

}  // namespace taprix
