// Factories of the portable outputs, chosen by the environment settings at
// start (the system's own devices are in system.h). Each returns nullptr and
// fills `error` with one plain line when the output cannot be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace taprix {

// TAPRIX_AUDIO=wav:PATH: a 16-bit mono WAV of what would be heard, in real time.
std::unique_ptr<SoundOutput> open_wav_sound(const std::string& path, const ToneStyle& style, int clock_family,
                                            std::string& error);
// The same, as if `silence_bytes` of silence had been recorded already (a
// sparse stretch of the file): how the tests reach the 4 GiB that a plain
// WAV's sizes end at in a second rather than in 12 hours.
std::unique_ptr<SoundOutput> open_wav_sound_after_silence(const std::string& path, const ToneStyle& style,
                                                          int clock_family, uint64_t silence_bytes,
                                                          std::string& error);

// TAPRIX_KEYER=log:PATH.
std::unique_ptr<KeyingOutput> open_log_keying(const std::string& path, std::string& error);

}  // namespace taprix
