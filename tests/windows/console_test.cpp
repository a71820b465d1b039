// The Windows console: key events as the program's keys, the console modes
// set and put back at every end, and the same bytes as on Linux through pipes.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "platform/windows/console.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/utf16.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"
#include "windows/console_child.h"

namespace taprix {

namespace {

// Fields not passed stay zero through the empty braces, so an event carries no modifier unless a
// case gives one. `repeat` is the count a held key sends in a single event.
KEY_EVENT_RECORD key_event(bool down, WORD virtual_key, wchar_t unit, WORD repeat = 1, DWORD state = 0) {
    KEY_EVENT_RECORD key{};
    key.bKeyDown = down;
    key.wVirtualKeyCode = virtual_key;
    key.uChar.UnicodeChar = unit;
    key.wRepeatCount = repeat;
    key.dwControlKeyState = state;
    return key;
}

// One `high_surrogate` is carried through all events of a call, so a character whose two halves
// come in separate events can be joined. It starts at 0 again on each call, so no half leaks from
// one case into the next.
std::deque<int> keys_of(const std::vector<KEY_EVENT_RECORD>& events) {
    std::deque<int> keys;
    wchar_t high_surrogate = 0;
    for (const auto& event : events) translate_key_event(event, high_surrogate, keys);
    return keys;
}

using namespace console_child;

// Handle and mode are kept together so that a test can compare a whole call with one EXPECT_EQ.
struct ModeCall {
    HANDLE handle;
    DWORD mode;
    bool operator==(const ModeCall&) const = default;
};
// Calls stand here in the order they were made, and the tests check that order by index. SetUp
// empties the list, so a test counts its own calls alone.
std::vector<ModeCall> mode_calls;

// Takes every mode and reports success. Nothing set here is read back: `fake_get_mode` goes on
// giving the found modes.
BOOL WINAPI fake_set_mode(HANDLE handle, DWORD mode) {
    mode_calls.push_back({handle, mode});
    return TRUE;
}

class RecordedModes : public ::testing::Test {
protected:
    void SetUp() override {
        mode_calls.clear();
        set_console_mode_calls(fake_get_mode, fake_set_mode);
    }
    void TearDown() override {
        // The release comes before the fake calls are taken out. A test that stopped early at an
        // ASSERT may still have the made-up handles taken, and their restoring calls must land in
        // the fake.
        release_console();
        set_console_mode_calls(nullptr, nullptr);
    }
};

// Reads until the pipe ends, which happens only when every write handle is closed. A caller that
// keeps one open waits here forever.
std::string read_all(HANDLE handle) {
    std::string bytes;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

// Runs taprix_console_child.exe, which lies beside the test binary, with
// the way it is to end; its exit status.
DWORD run_child(const std::wstring& end) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring child(self, length);
    child = child.substr(0, child.find_last_of(L"\\/") + 1) + L"taprix_console_child.exe";
    // The quotes keep a path with spaces in one piece, so that `end` arrives as the child's
    // argv[1].
    std::wstring command = L"\"" + child + L"\" " + end;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the modifiable `data()`. The null
    // folder argument gives the child this process's current folder, which is where its logs are
    // looked for.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFF;
    // A child still running after 30 seconds yields STILL_ACTIVE (259) as its status, so a hang
    // fails the caller's check for 0 just as the two made-up values do.
    WaitForSingleObject(process.hProcess, 30'000);
    DWORD status = 0xFFFE;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

// A line end closes a line and opens no empty one after it: "a\nb\n" gives "a" and "b". A last
// line without its end is kept, since `substr` cuts the oversized count at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// 0x1F7 already contains the extended flag (0x80), so this is "input 503"; the output line is
// "output 3". The format must match what the child's `logged_set_mode` writes.
const std::string RestoredInput = "input " + std::to_string(FoundInputMode | ENABLE_EXTENDED_FLAGS);
const std::string RestoredOutput = "output " + std::to_string(FoundOutputMode);

}  // namespace

// Each case runs through a fresh `keys_of`. The two halves D83D and DE00 combine as 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 form is F0 9F 98 80. The Alt code types 6 and 5 for
// 65, the letter A.
TEST(ConsoleKeys, EachKeyEventGivesTheProgramsKeys) {
    const int NM = NonMorseKey;
    struct Case {
        const char* what;
        std::vector<KEY_EVENT_RECORD> events;
        std::deque<int> keys;
    } cases[] = {
        {"a letter, press and release", {key_event(true, 'A', L'a'), key_event(false, 'A', L'a')}, {'a'}},
        {"Return reads as 13", {key_event(true, VK_RETURN, L'\r')}, {13}},
        {"Escape, which wine gives no character", {key_event(true, VK_ESCAPE, 0)}, {27}},
        {"Escape with its character", {key_event(true, VK_ESCAPE, 27)}, {27}},
        {"arrows and function keys: one non-Morse key each",
         {key_event(true, VK_UP, 0), key_event(true, VK_F1, 0), key_event(true, VK_DELETE, 0)}, {NM, NM, NM}},
        {"modifiers alone give nothing",
         {key_event(true, VK_SHIFT, 0), key_event(true, VK_CONTROL, 0), key_event(true, VK_CAPITAL, 0)}, {}},
        {"a held key repeats", {key_event(true, 'E', L'e', 3)}, {'e', 'e', 'e'}},
        {"a Japanese character as its UTF-8 bytes", {key_event(true, 0, L'\x3042')}, {0xE3, 0x81, 0x82}},
        {"a character beyond U+FFFF from its two halves",
         {key_event(true, 0, L'\xD83D'), key_event(true, 0, L'\xDE00')}, {0xF0, 0x9F, 0x98, 0x80}},
        {"a lone second half is dropped", {key_event(true, 0, L'\xDE00'), key_event(true, 'B', L'b')}, {'b'}},
        {"an Alt code: the pad's digits give nothing, the release of Alt the character",
         {key_event(true, VK_NUMPAD6, 0, 1, LEFT_ALT_PRESSED), key_event(true, VK_NUMPAD5, 0, 1, LEFT_ALT_PRESSED),
          key_event(false, VK_MENU, L'A')},
         {'A'}},
        {"Alt with an arrow of the cursor block is a key",
         {key_event(true, VK_LEFT, 0, 1, LEFT_ALT_PRESSED | ENHANCED_KEY)}, {NM}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.events), c.keys) << c.what;
}

TEST_F(RecordedModes, KeyModeLineModeAndTheFoundModesBack) {
    const ConsoleKinds kinds = take_console(FakeInput, FakeOutput);
    EXPECT_TRUE(kinds.input_is_console);
    EXPECT_TRUE(kinds.output_is_console);
    EXPECT_TRUE(kinds.output_takes_vt);
    // An ASSERT, because the lines below index into the list. The input's mode is set first and
    // the output's second.
    ASSERT_EQ(mode_calls.size(), 2u);
    const DWORD key_mode = mode_calls[0].mode;
    EXPECT_EQ(mode_calls[0].handle, FakeInput);
    // Each of these bits must be off. Line input would hold keys back until Return, and virtual
    // terminal input would turn arrows into escape sequences.
    EXPECT_EQ(key_mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT |
                          ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT),
              0u);
    EXPECT_EQ(key_mode & (ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS),
              DWORD{ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS});  // Ctrl-C stays an event
    EXPECT_EQ(mode_calls[1], (ModeCall{FakeOutput, FoundOutputMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING}));

    enter_console_line_mode();
    reenter_console_key_mode();
    // Each switch makes exactly one call, so the output's mode is left as it was.
    ASSERT_EQ(mode_calls.size(), 4u);
    EXPECT_EQ(mode_calls[2].mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT),
              DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT});
    EXPECT_EQ(mode_calls[3].mode, key_mode);

    release_console();
    ASSERT_EQ(mode_calls.size(), 6u);
    EXPECT_EQ(mode_calls[4], (ModeCall{FakeInput, FoundInputMode | ENABLE_EXTENDED_FLAGS}));
    EXPECT_EQ(mode_calls[5], (ModeCall{FakeOutput, FoundOutputMode}));
    restore_console_modes();  // after a release: nothing left to restore
    EXPECT_EQ(mode_calls.size(), 6u);
}

TEST_F(RecordedModes, HandlesThatAreNoConsoleAreLeftAlone) {
    // Real pipe handles, for which `fake_get_mode` returns FALSE; a single recorded call would
    // mean that a mode was set on something that is no console.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const ConsoleKinds kinds = take_console(read_end, write_end);
    EXPECT_FALSE(kinds.input_is_console);
    EXPECT_FALSE(kinds.output_is_console);
    restore_console_modes();
    EXPECT_TRUE(mode_calls.empty());
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST(ConsoleThroughPipes, KeysLinesAndScreenBytesAsOnLinux) {
    HANDLE keys_read = nullptr, keys_write = nullptr, screen_read = nullptr, screen_write = nullptr;
    ASSERT_TRUE(CreatePipe(&keys_read, &keys_write, nullptr, 0));
    // Nobody reads the screen until the console is gone, so the pipe asks for 65536 bytes of room;
    // a full pipe would block the writes.
    ASSERT_TRUE(CreatePipe(&screen_read, &screen_write, nullptr, 1 << 16));
    {
        WindowsConsole console(keys_read, screen_write);
        EXPECT_FALSE(console.key_waiting(false));
        const std::string typed = "a\x1b[A12\r\nlast";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(keys_write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
        EXPECT_TRUE(console.key_waiting(false));
        // Through a pipe the arrow's sequence is not gathered into one key: its three bytes come
        // singly. What is left is "12\r\nlast".
        for (const int expected : {int{'a'}, 27, int{'['}, int{'A'}}) EXPECT_EQ(console.read_key(), expected);
        EXPECT_EQ(console.read_line(80), "12");  // the LF of CR LF belongs to it
        // Closing the only write end is what ends the unfinished last line. A capacity of 3 then
        // gives two characters.
        CloseHandle(keys_write);
        EXPECT_EQ(console.read_line(3), "la");  // the last line without its end, cut to the capacity

        console.write("\x1b[2J\x1b[H日本");
        console.write("\xe3");  // a character's bytes in two writes pass as they are
        console.write("\x81\x82\n");
    }
    // Must come before `read_all`, which ends only once no write end is left.
    CloseHandle(screen_write);
    EXPECT_EQ(read_all(screen_read), "\x1b[2J\x1b[H日本あ\n");
    CloseHandle(screen_read);
    CloseHandle(keys_read);
}

TEST(ConsoleEnds, EveryEndLeavesTheToneOffTheLinesAtZeroAndTheModesBack) {
    for (const wchar_t* end : {L"ctrl-c", L"menu-9"}) {
        SCOPED_TRACE(to_utf8(end));
        // A new folder for each end, so that no log of the first run can pass for one of the
        // second.
        testing::TempFolder folder;
        EXPECT_EQ(run_child(end), 0u);
        const auto modes = lines_of(folder.read("modes.log"));
        // Two calls for taking the console and two for giving it back are the least there can be.
        // The last two must be the restoring ones, input before output.
        ASSERT_GE(modes.size(), 4u);
        EXPECT_EQ(modes[modes.size() - 2], RestoredInput);
        EXPECT_EQ(modes[modes.size() - 1], RestoredOutput);
        const auto keys = lines_of(folder.read("keys.log"));
        ASSERT_GE(keys.size(), 2u);
        // The child's own last write is 0xFF, so a closing 00 can only come from the way it ended.
        // The same holds for the last sample below: the child never turns its tone off.
        EXPECT_EQ(keys.back().substr(keys.back().size() - 2), "00");
        const auto audio = testing::read_wav((folder.path() / "child.wav").string());
        ASSERT_TRUE(audio.valid) << audio.problem;
        ASSERT_FALSE(audio.samples.empty());
        EXPECT_EQ(audio.samples.back(), 0);
    }
}

}  // namespace taprix
