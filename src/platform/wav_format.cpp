#include "platform/wav_format.h"

#include <cstring>
#include <limits>

namespace taprix {

namespace {

// What the RIFF size counts besides the data: all of the header but its first 8 bytes.
constexpr uint64_t riff_overhead = WavHeaderBytes - 8;

void put_u32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(unsigned char* at, uint64_t value) {
    put_u32(at, static_cast<uint32_t>(value));
    put_u32(at + 4, static_cast<uint32_t>(value >> 32));
}

// True while a plain WAV can say the size: both its RIFF and its data size fit 32 bits.
bool fits_plain_wav(uint64_t data_bytes) { return riff_overhead + data_bytes <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

std::array<unsigned char, WavHeaderBytes> wav_header(uint64_t data_bytes) {
    std::array<unsigned char, WavHeaderBytes> header{};
    const bool plain = fits_plain_wav(data_bytes);
    const uint64_t riff_bytes = riff_overhead + data_bytes;
    constexpr uint32_t see_ds64 = std::numeric_limits<uint32_t>::max();
    std::memcpy(&header[0], plain ? "RIFF" : "RF64", 4);
    put_u32(&header[4], plain ? static_cast<uint32_t>(riff_bytes) : see_ds64);
    std::memcpy(&header[8], "WAVE", 4);
    std::memcpy(&header[12], plain ? "JUNK" : "ds64", 4);  // the room for ds64, kept free in a plain WAV
    put_u32(&header[16], 28);
    if (!plain) {
        put_u64(&header[20], riff_bytes);
        put_u64(&header[28], data_bytes);
        put_u64(&header[36], data_bytes / 2);  // sample frames, mono 16-bit
        put_u32(&header[44], 0);               // no table of other chunks' sizes
    }
    std::memcpy(&header[48], "fmt ", 4);
    put_u32(&header[52], 16);                      // fmt chunk size
    header[56] = 1;                                // PCM
    header[58] = 1;                                // mono
    put_u32(&header[60], WavSampleRate);
    put_u32(&header[64], WavSampleRate * 2);      // bytes per second
    header[68] = 2;                                // block align
    header[70] = 16;                               // bits per sample
    std::memcpy(&header[72], "data", 4);
    put_u32(&header[76], plain ? static_cast<uint32_t>(data_bytes) : see_ds64);
    return header;
}

}  // namespace taprix
