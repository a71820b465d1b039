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

// The sine's rise and fall when TAPRIX_WAVE=sine names no time, and the times
// sine:MS may name.
inline constexpr int64_t DefaultRampNs = 5'000'000;
inline constexpr int64_t ShortestRampNs = 1'000'000;
inline constexpr int64_t LongestRampNs = 10'000'000;

// How the tone sounds (TAPRIX_WAVE, TAPRIX_NOISE): in the sound only, never
// in the keying line or the times of the edges.
struct ToneStyle {
    WaveShape shape = WaveShape::square;
    // The sine's raised-cosine rise and fall, from silence to full, centred
    // on the edge.
    int64_t ramp_ns = DefaultRampNs;
    // Band-limited noise around the tone at this signal-to-noise ratio (dB,
    // in the bandwidth of tone_noise.h); none when not set.
    bool noise = false;
    double snr_db = 0;

    ToneStyle() = default;
    // A shape alone: the default rise and fall, no noise.
    ToneStyle(WaveShape wave) : shape(wave) {}
};

// The console on standard input and output: on Linux in the locale's
// character set, on Windows the console's own (or a pipe's UTF-8).
std::unique_ptr<ConsoleBackend> open_terminal_console();

// TAPRIX_AUDIO=auto: the default sound device. When none can be opened it
// returns nullptr with `error` set; the caller then says so and runs silent.
std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error);
// TAPRIX_AUDIO=wav:PATH: a 16-bit mono WAV of what would be heard, in real time.
std::unique_ptr<SoundOutput> open_wav_sound(const std::string& path, const ToneStyle& style, int clock_family,
                                            std::string& error);

// TAPRIX_KEYER=log:PATH, parport:DEVICE, serial:DEVICE.
std::unique_ptr<KeyingOutput> open_log_keying(const std::string& path, std::string& error);
std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error);
std::unique_ptr<KeyingOutput> open_serial_keying(const std::string& device, std::string& error);

}  // namespace taprix
