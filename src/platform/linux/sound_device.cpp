// TAPRIX_AUDIO=auto on Linux: the session's sound server where one runs
// (pulse_sound.cpp), else ALSA's default device through PortAudio
// (portaudio_sound.cpp).
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstdint>

#include "platform/linux/portaudio_sound.h"
#include "platform/linux/pulse_sound.h"
#include "platform/linux/quiet_stderr.h"
#include "platform/system.h"

namespace taprix {

namespace {

// PortAudio and ALSA report their own troubles ("Expression ... failed",
// "underrun occurred") on stderr from the audio thread, over the drill's
// screen. Once a device plays, stderr leads nowhere; a sanitizer still
// reports on the terminal.
void send_library_output_away() {
    static bool sent = false;
    if (sent) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
#if defined(__SANITIZE_ADDRESS__)
    const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (terminal >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(terminal)));
#endif
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    sent = true;
}

}  // namespace

std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error) {
    // The session's sound server where one runs: it says exactly when each
    // frame plays. Else (or when its stream fails) ALSA's default device.
    std::string server_error;
    std::unique_ptr<SoundOutput> sound;
    {
        QuietStderr quiet;
        sound = open_pulse_sound(style, clock_family, server_error);
    }
    if (!sound) sound = open_portaudio_sound(style, clock_family, error);
    if (!sound && !server_error.empty()) error = server_error;
    if (sound) send_library_output_away();
    return sound;
}

}  // namespace taprix
