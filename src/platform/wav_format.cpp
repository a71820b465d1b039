#include "platform/wav_format.h"

#include <cstring>

namespace taprix {

namespace {

void put_u32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::array<unsigned char, WavHeaderBytes> wav_header(uint32_t data_bytes) {
    std::array<unsigned char, WavHeaderBytes> header{};
    std::memcpy(header.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    put_u32(&header[4], 36 + data_bytes);
    put_u32(&header[16], 16);                    // fmt chunk size
    header[20] = 1;                              // PCM
    header[22] = 1;                              // mono
    put_u32(&header[24], WavSampleRate);
    put_u32(&header[28], WavSampleRate * 2);     // bytes per second
    header[32] = 2;                              // block align
    header[34] = 16;                             // bits per sample
    std::memcpy(&header[36], "data", 4);
    put_u32(&header[40], data_bytes);
    return header;
}

}  // namespace taprix
