/*
 * Puts the console into the modes the program needs and gives it back as found. take_console
 * records the found modes, works out a key mode and a line mode, and publishes the handles; the
 * later calls act only on published handles, so for a pipe or file they do nothing.
 */
#include "platform/windows/console_modes.h"

#include <atomic>

namespace taprix {

namespace {

// While null, get_mode and set_mode call Windows directly.
std::atomic<GetModeCall> get_mode_call{nullptr};
std::atomic<SetModeCall> set_mode_call{nullptr};

BOOL get_mode(HANDLE handle, DWORD& mode) noexcept {
    const GetModeCall call = get_mode_call.load();
    return call ? call(handle, &mode) : GetConsoleMode(handle, &mode);
}

BOOL set_mode(HANDLE handle, DWORD mode) noexcept {
    const SetModeCall call = set_mode_call.load();
    return call ? call(handle, mode) : SetConsoleMode(handle, mode);
}

constexpr DWORD NoInputEvents = ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

// Written before the handles are published; read by the control handler.
DWORD found_input_mode = 0;
DWORD found_output_mode = 0;
DWORD key_mode = 0;
DWORD line_mode = 0;
std::atomic<HANDLE> console_input{nullptr};
std::atomic<HANDLE> console_output{nullptr};

}  // namespace

void set_console_mode_calls(GetModeCall get, SetModeCall set) {
    get_mode_call.store(get);
    set_mode_call.store(set);
}

ConsoleKinds take_console(HANDLE input, HANDLE output) {
    ConsoleKinds kinds;
    DWORD mode = 0;
    if (get_mode(input, mode)) {
        kinds.input_is_console = true;
        found_input_mode = mode;
        // Windows heeds the Quick Edit bit only together with the extended flags. A found mode of
        // 0x1F7 gives kept 0x1A7, key_mode 0x1A1 and line_mode 0x1A7.
        const DWORD kept = (mode | ENABLE_EXTENDED_FLAGS) & ~(NoInputEvents | ENABLE_QUICK_EDIT_MODE);
        key_mode = (kept | ENABLE_PROCESSED_INPUT) & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
        line_mode = kept | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_INSERT_MODE;
        // Stored after the modes, so whoever sees the handle also sees finished modes.
        console_input.store(input);
        set_mode(input, key_mode);
    }
    if (get_mode(output, mode)) {
        kinds.output_is_console = true;
        found_output_mode = mode;
        console_output.store(output);
        // A console without escape sequences refuses this mode, which is how the caller learns of
        // it.
        kinds.output_takes_vt = set_mode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    return kinds;
}

void enter_console_line_mode() {
    if (const HANDLE input = console_input.load()) set_mode(input, line_mode);
}

void reenter_console_key_mode() {
    if (const HANDLE input = console_input.load()) set_mode(input, key_mode);
}

void restore_console_modes() noexcept {
    // With the extended flags, so that Quick Edit comes back as it was found.
    if (const HANDLE input = console_input.load()) set_mode(input, found_input_mode | ENABLE_EXTENDED_FLAGS);
    if (const HANDLE output = console_output.load()) set_mode(output, found_output_mode);
}

// Restoring needs the handles, so they are cleared last; a second call then changes nothing.
void release_console() {
    restore_console_modes();
    console_input.store(nullptr);
    console_output.store(nullptr);
}

}  // namespace taprix
