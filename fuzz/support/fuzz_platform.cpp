/*
 * Lets the program's code run under the fuzzer without waiting for keys or time. The fuzzer calls
 * LLVMFuzzerInitialize once before the first input, which installs the backends and enters a
 * temporary folder; targets then write their inputs there under relative names, so the current
 * folder must not change afterwards. A program end becomes an exception the target can catch,
 * while a failed check aborts the process.
 */
#include "support/fuzz_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace taprix::fuzzing {

namespace {

class FuzzConsole final : public ConsoleBackend {
public:
    void write(std::string_view text) override { written_ += text.size(); }
    bool key_waiting(bool) override { return true; }
    // Every key is a space and every line typed is empty, so input never blocks and never varies
    // between runs.
    int read_key() override { return ' '; }
    std::string read_line(std::size_t) override { return {}; }
    [[noreturn]] void end_program() override { throw ProgramEnded{}; }

private:
    std::size_t written_ = 0;
};

class FuzzClock final : public ClockBackend {
public:
    // A fixed time keeps a run repeatable from its input alone.
    int32_t seconds() override { return 1700000000; }
    void delay_loops(int32_t) override {}
    void restart_schedule() override {}
    void pause(int64_t) override {}
    int32_t stop_count() override { return 0; }
    int64_t event_time_ns(int64_t) override { return 0; }
};

std::string folder;

void remove_folder() {
    std::error_code ignored;
    // The error_code form reports failure without throwing, as an exception leaving an exit
    // handler would terminate the process.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

void start_fuzz_platform(int* argc, char*** argv) {
    static std::vector<std::string> absolute;  // lives as long as libFuzzer reads argv
    // Reserving keeps the strings in place: a reallocation would move them, and argv would point
    // at freed memory. The argument count is an upper bound on what is added.
    absolute.reserve(static_cast<std::size_t>(*argc));
    for (int i = 1; i < *argc; ++i) {
        const char* argument = (*argv)[i];
        if (argument[0] == '-' || argument[0] == '/') continue;
        absolute.push_back(std::filesystem::absolute(argument).string());
        (*argv)[i] = absolute.back().data();
    }
    install_console(std::make_unique<FuzzConsole>());
    install_clock(std::make_unique<FuzzClock>());
    install_sound(nullptr);
    install_keying(nullptr);
    // A memory-backed folder where there is one: each run writes its input file.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/taprix-fuzz-XXXXXX" : "/tmp/taprix-fuzz-XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so afterwards it holds the real folder name.
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) fail("cannot make the fuzz folder");
    folder = pattern;
    std::atexit(remove_folder);
}

void write_input(const char* name, std::string_view bytes) {
    // Truncating keeps the tail of a longer earlier input out of a shorter one.
    const int descriptor = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) fail("cannot write the input file");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again; an empty input skips
    // the loop and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail("cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(descriptor);
}

void remove_input(const char* name) { ::unlink(name); }

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // abort runs no exit handlers, so the temporary folder stays behind after a failed check.
    std::abort();
}

}  // namespace taprix::fuzzing

// Every target uses write_input, so this object, and with it the fuzzer's
// start-up hook, is always linked in.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    taprix::fuzzing::start_fuzz_platform(argc, argv);
    return 0;
}
