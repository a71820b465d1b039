// What every fuzz target shares: a console that swallows the output and answers
// every key wait at once, a private current folder for the loaders' files, and
// an end of the program that unwinds back to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taprix::fuzzing {

// end_program() during a fuzz run: the loader refused its file.
struct ProgramEnded {};

// Installs the console and silent outputs and makes a fresh private folder the
// current one. fuzz_platform.cpp defines LLVMFuzzerInitialize for every target
// to call it with the fuzzer's arguments: corpus folders and files given by
// relative paths are made absolute first, so they still name the same place.
void start_fuzz_platform(int* argc, char*** argv);

// Writes the bytes as `name` in the current folder, replacing any earlier file.
void write_input(const char* name, std::string_view bytes);
inline void write_input(const char* name, const uint8_t* data, std::size_t size) {
    write_input(name, std::string_view(reinterpret_cast<const char*>(data), size));
}
void remove_input(const char* name);

// Stops the process in a way the fuzzer reports as a crash.
[[noreturn]] void fail(const char* what);
inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace taprix::fuzzing
