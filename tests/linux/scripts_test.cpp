// What scripts/run asks of a new learner's machine: only what building and
// running taprix needs; the test, fuzz and benchmark tools are scripts/test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "linux/support/pty_session.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

fs::path source_root() { return testing::source_data_file("TAPRIX.DT").parent_path().parent_path(); }

// The lines a command prints; its exit status in `status`.
std::vector<std::string> output_of(const std::string& command, int& status) {
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // status is left untouched here, so callers start it at -1 to keep a failed start from looking
    // like success.
    if (pipe == nullptr) return lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // This is the wait status, not the bare exit code; it is 0 only when the command exited with
    // 0.
    status = ::pclose(pipe);
    return lines;
}

bool holds(const std::vector<std::string>& packages, const std::string& name) {
    return std::find(packages.begin(), packages.end(), name) != packages.end();
}

}  // namespace

// Compares the two package lists that the setup script prints with --list, which must exit with 0
// for both.
TEST(Scripts, RunInstallsOnlyWhatBuildingAndRunningNeed) {
    const std::string setup = (source_root() / "scripts" / "setup").string();
    int status = -1;
    const auto for_running = output_of("'" + setup + "' --list", status);
    ASSERT_EQ(status, 0);
    const auto for_testing = output_of("'" + setup + "' --list --test", status);
    ASSERT_EQ(status, 0);
    for (const char* needed : {"cmake", "ninja-build", "g++", "pkg-config", "portaudio19-dev"}) {
        EXPECT_TRUE(holds(for_running, needed)) << needed;
        EXPECT_TRUE(holds(for_testing, needed)) << needed;
    }
    for (const char* tool : {"libgtest-dev", "libvterm-dev", "clang", "libfuzzer-14-dev", "libclang-rt-14-dev",
                             "dpkg-dev", "tmux", "man-db", "pulseaudio", "pulseaudio-utils"}) {
        // The pair of checks belongs together: finding the name in the test list shows that its
        // absence from the other list is not just a misspelling here.
        EXPECT_FALSE(holds(for_running, tool)) << tool;
        EXPECT_TRUE(holds(for_testing, tool)) << tool;
    }
}

// The build as scripts/run configures it, on a machine with PortAudio and
// none of the test libraries.
TEST(Scripts, TheProgramAloneConfiguresWithoutTheTestLibraries) {
    // Builds a private pkgconfig folder holding links to the program's modules and, step by step,
    // to all they require, then configures twice against it: with tests off, which must work, and
    // with tests on, which must fail.
    testing::TempFolder folder;
    int status = -1;
    fs::create_directory(folder.path() / "pkgconfig");
    // The program's libraries (libsndfile for taprix-render) and those they name.
    std::vector<std::string> modules = {"portaudio-2.0", "libpulse", "libpipewire-0.3", "libspa-0.2", "sndfile"};
    // An index is needed because the loop appends to modules as it goes, which would invalidate
    // iterators.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // A copy, since push_back below may move the strings.
        const std::string module = modules[i];
        const auto pc_folder = output_of("pkg-config --variable pcfiledir " + module, status);
        ASSERT_EQ(status, 0);
        ASSERT_FALSE(pc_folder.empty());
        fs::create_symlink(fs::path(pc_folder[0]) / (module + ".pc"), folder.path() / "pkgconfig" / (module + ".pc"));
        for (const auto& required : output_of("pkg-config --print-requires --print-requires-private " + module, status)) {
            // Drops a version condition: "glib-2.0 >= 2.50" becomes "glib-2.0".
            const std::string name = required.substr(0, required.find(' '));
            // Adding each name once lets the loop end even when modules share requirements or
            // require each other.
            if (!name.empty() && !holds(modules, name)) modules.push_back(name);
        }
    }
    // PKG_CONFIG_LIBDIR replaces the default search path, so pkg-config finds only the linked
    // modules. GTest is switched off separately because find_package can find it without
    // pkg-config. The string stops at "=" so that OFF or ON can be appended.
    const std::string configure = "PKG_CONFIG_LIBDIR='" + (folder.path() / "pkgconfig").string() +
                                  "' cmake -S '" + source_root().string() + "' -B '" +
                                  (folder.path() / "build").string() +
                                  "' -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTAPRIX_TESTS=";
    output_of(configure + "OFF >/dev/null 2>&1", status);
    EXPECT_EQ(status, 0) << "the program alone needs a test library";
    // Without this the second run would reuse the first one's CMake cache.
    fs::remove_all(folder.path() / "build");
    output_of(configure + "ON >/dev/null 2>&1", status);
    EXPECT_NE(status, 0) << "the tests were found without their libraries: this test shows nothing";
}

// In a clone, taprix is not on the PATH: the folder helper names the command
// that really starts it there.
TEST(Scripts, InitFolderInACloneNamesACommandThatStartsTaprix) {
    testing::TempFolder folder;
    int status = -1;
    const auto lines =
        output_of("'" + (source_root() / "scripts" / "taprix-init-folder").string() + "' practice", status);
    ASSERT_EQ(status, 0);
    const std::string start = "Start taprix there:";
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    ASSERT_NE(line, lines.end());
    // Skips the spaces after the colon: "Start taprix there:  /a/run /b" gives "/a/run /b".
    const std::string command = line->substr(line->find_first_not_of(' ', start.size()));
    EXPECT_EQ(command, (source_root() / "scripts" / "run").lexically_normal().string() + " " +
                           (folder.path() / "practice").string());
    EXPECT_TRUE(folder.exists("practice/TAPRIX.DT"));
}

}  // namespace taprix
