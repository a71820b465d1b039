// The WAV files of the sound: 16-bit PCM, mono, little-endian, at the one
// rate that both the program's real-time WAV and the rendered ones use.
//
// A plain WAV's sizes are 32-bit: 4 GiB, 12.4 hours at 48 kHz. A file
// begins as a plain RIFF WAV holding a JUNK chunk of the size of a ds64
// chunk; once the data no longer fits 32 bits the header becomes RF64 (EBU
// Tech 3306, as broadcast tools write it) in one write of the same 80 bytes,
// the JUNK turned ds64 with the 64-bit sizes. Short files stay plain WAV.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace taprix {

inline constexpr int WavSampleRate = 48000;  // 800 Hz from divisor 2496 is exactly 60 samples
// "RIFF" size "WAVE", JUNK or ds64 (8 + 28), "fmt " (8 + 16), "data" size.
inline constexpr std::size_t WavHeaderBytes = 12 + 36 + 24 + 8;

// The header for `data_bytes` bytes of samples after it.
std::array<unsigned char, WavHeaderBytes> wav_header(uint64_t data_bytes);

}  // namespace taprix
