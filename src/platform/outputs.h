// Factories of the real console, sound and keying outputs, chosen by the
// environment settings at start. Each output's factory returns nullptr and
// fills `error` with one plain line when the output cannot be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace taprix {

enum class WaveShape { square, sine };

// The console on standard input and output: on Linux in the locale's
// character set, on Windows the console's own (or a pipe's UTF-8).
std::unique_ptr<ConsoleBackend> open_terminal_console();

// TAPRIX_AUDIO=auto: the default sound device. When none can be opened it
// returns nullptr with `error` set; the caller then says so and runs silent.
std::unique_ptr<SoundOutput> open_device_sound(WaveShape shape, int clock_family, std::string& error);
// TAPRIX_AUDIO=wav:PATH: a 16-bit mono WAV of what would be heard, in real time.
std::unique_ptr<SoundOutput> open_wav_sound(const std::string& path, WaveShape shape, int clock_family,
                                            std::string& error);
// The same, as if `silence_bytes` of silence had been recorded already (a
// sparse stretch of the file): how the tests reach the 4 GiB that a plain
// WAV's sizes end at in a second rather than in 12 hours.
std::unique_ptr<SoundOutput> open_wav_sound_after_silence(const std::string& path, WaveShape shape,
                                                          int clock_family, uint64_t silence_bytes,
                                                          std::string& error);

// TAPRIX_KEYER=log:PATH, parport:DEVICE, serial:DEVICE.
std::unique_ptr<KeyingOutput> open_log_keying(const std::string& path, std::string& error);
std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error);
std::unique_ptr<KeyingOutput> open_serial_keying(const std::string& device, std::string& error);

}  // namespace taprix
