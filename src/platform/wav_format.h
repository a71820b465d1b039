// The WAV files of the sound: 16-bit PCM, mono, little-endian, at the one
// rate that both the program's real-time WAV and the rendered ones use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace taprix {

inline constexpr int WavSampleRate = 48000;  // 800 Hz from divisor 2496 is exactly 60 samples
inline constexpr std::size_t WavHeaderBytes = 44;

// The header for `data_bytes` bytes of samples.
std::array<unsigned char, WavHeaderBytes> wav_header(uint32_t data_bytes);

}  // namespace taprix
