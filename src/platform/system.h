// The few system calls beneath the portable back ends (the DOS files, the WAV
// and log outputs, the paced clock), one implementation per system:
// system_posix.cpp on Linux, windows/system.cpp on Windows. Names and paths
// are UTF-8 on both; Windows gets them as UTF-16 at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace taprix {

// ---- files by descriptor (a C runtime descriptor on Windows) ----
// Created or emptied for writing; -1 with errno set when that fails.
int create_output_file(const std::string& path) noexcept;
// Every byte, retried after interruptions. Async-signal-safe on POSIX; on
// Windows safe from the console control handler's thread.
bool write_all(int fd, const void* bytes, std::size_t count) noexcept;
// Writes at an offset from the start; later write_all calls still append.
bool write_at(int fd, int64_t offset, const void* bytes, std::size_t count) noexcept;
bool sync_file(int fd) noexcept;   // the bytes are on the disk
bool close_file(int fd) noexcept;

// ---- the steps of a whole-file replace ----
// A binary reading stream, or nullptr (missing, a folder, no access).
std::FILE* open_input_file(const std::string& path) noexcept;
// A new file in the folder of `final_name`, named from it, with the old
// file's permissions (a new one gets the usual ones); -1 when impossible.
int create_temporary_beside(const std::string& final_name, std::string& temporary_name);
// Puts the temporary file in place of `final_name` in one step and makes the
// change durable; false leaves the old file as it was.
bool replace_file(const std::string& temporary_name, const std::string& final_name) noexcept;
void remove_file(const std::string& path) noexcept;

// ---- start-up ----
// One line on the standard error, before the console is set up: as UTF-8
// bytes, or as the characters themselves on a Windows console.
void report_problem(const std::string& line);

// ---- environment ----
// The value of an environment variable in UTF-8, or nullptr when unset. The
// pointer stays valid until the program ends.
const char* environment_variable(const char* name);

}  // namespace taprix
