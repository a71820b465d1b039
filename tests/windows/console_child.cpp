// The child: sounds (WAV) and keys (log), its console modes recorded in
// modes.log, then ends by a Ctrl-C that comes while it keys ("ctrl-c") or
// by the program's own end ("menu-9"). Everything lands in its current folder.
#include <windows.h>

#include <string>
#include <thread>

#include "platform/outputs.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/console.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/console_signals.h"
#include "windows/console_child.h"

namespace taprix::console_child {

namespace {

int mode_log = -1;

// One line a call, written at once: the control handler's thread makes calls too.
BOOL WINAPI logged_set_mode(HANDLE handle, DWORD mode) {
    const std::string line = (handle == FakeInput ? "input " : "output ") + std::to_string(mode) + "\n";
    write_all(mode_log, line.data(), line.size());
    return TRUE;
}

}  // namespace

}  // namespace taprix::console_child

int main(int argc, char** argv) {
    using namespace taprix;
    using namespace taprix::console_child;
    const std::string end = argc > 1 ? argv[1] : "";
    mode_log = create_output_file("modes.log");
    set_console_mode_calls(fake_get_mode, logged_set_mode);
    std::string error;
    install_sound(open_wav_sound("child.wav", WaveShape::square, 8, error));
    install_keying(open_log_keying("keys.log", error));
    install_signal_handlers();
    install_console(std::make_unique<WindowsConsole>(FakeInput, FakeOutput));
    beeper_on();
    printer_data_write(0xFF);
    if (end == "ctrl-c") {
        // The console calls the handler on a thread of its own while the
        // program goes on keying.
        std::thread([] {
            Sleep(100);
            end_on_console_control(CTRL_C_EVENT);
        }).detach();
        for (;;) {
            printer_data_write(0xFF);
            Sleep(1);
        }
    }
    end_program();
}
