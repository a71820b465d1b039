// Stand-ins until the sound device, WAV, parallel and serial outputs are built.
#include "platform/outputs.h"

namespace taprix {

// Opens nothing and reads none of its arguments: a null result together with the line in error is
// the whole answer. This line says that the run goes on silent, where the three below only say
// that the choice is not available.
std::unique_ptr<SoundOutput> open_device_sound(WaveShape, int, std::string& error) {
    error = "taprix: no sound device output in this build; running silent";
    return nullptr;
}

std::unique_ptr<SoundOutput> open_wav_sound(const std::string&, WaveShape, int, std::string& error) {
    error = "taprix: TAPRIX_AUDIO=wav: is not available in this build";
    return nullptr;
}

std::unique_ptr<KeyingOutput> open_parport_keying(const std::string&, std::string& error) {
    error = "taprix: TAPRIX_KEYER=parport: is not available in this build";
    return nullptr;
}

std::unique_ptr<KeyingOutput> open_serial_keying(const std::string&, std::string& error) {
    error = "taprix: TAPRIX_KEYER=serial: is not available in this build";
    return nullptr;
}

}  // namespace taprix
