/*
 * Turns the weak-character list and the word flags into byte strings of fixed size and back again.
 * The writer and the reader of each form use the same offsets, so a change of layout must be made
 * in both.
 */
#include "core/state_forms.h"

#include <algorithm>
#include <cstdint>

namespace taprix {

namespace {

void put_int16(std::string& bytes, std::size_t at, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    bytes[at] = static_cast<char>(bits & 0xFF);
    bytes[at + 1] = static_cast<char>(bits >> 8);
}

int16_t get_int16(std::string_view bytes, std::size_t at) {
    // Read as unsigned, or a byte from 0x80 up could turn negative and spoil the other half; the
    // bytes 2C 01 give 0x012C, 300.
    const auto low = static_cast<unsigned char>(bytes[at]);
    const auto high = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

}  // namespace

std::string weak_char_image(const WeakCharList& list) {
    std::string bytes(WeakCharFileSize, '\0');
    put_int16(bytes, 0, list.count);
    for (std::size_t i = 0; i < WeakCharCapacity; ++i) {
        put_int16(bytes, 2 + 2 * i, list.miss_counts[i]);
        // The characters start at 102, after the 2-byte count and 50 counts of 2 bytes; the list's
        // 51st byte is not stored.
        bytes[102 + i] = list.chars[i];
    }
    return bytes;
}

std::string word_flag_image(const WordCheckFlags& flags) {
    std::string bytes(WordFlagFileSize, '\0');
    for (std::size_t i = 0; i < WordTableSize; ++i) put_int16(bytes, 2 * i, flags.used[i]);
    return bytes;
}

void overlay_file_bytes(std::string_view file_bytes, std::string& image) {
    // Both lengths stop at the image's size, so a longer file cannot make it grow.
    image.replace(0, std::min(file_bytes.size(), image.size()), file_bytes.substr(0, image.size()));
}

void read_weak_char_image(std::string_view image, WeakCharList& list) {
    const int16_t count = get_int16(image, 0);
    list.count = count < 0 ? int16_t{0} : count > WeakCharCapacity ? int16_t{WeakCharCapacity} : count;
    for (std::size_t i = 0; i < WeakCharCapacity; ++i) {
        list.miss_counts[i] = get_int16(image, 2 + 2 * i);
        list.chars[i] = image[102 + i];
    }
}

void read_word_flag_image(std::string_view image, WordCheckFlags& flags) {
    // The file holds no total, so it is counted afresh.
    flags.used_count = 0;
    for (std::size_t i = 0; i < WordTableSize; ++i) {
        flags.used[i] = get_int16(image, 2 * i);
        if (flags.used[i] == 1) ++flags.used_count;
    }
}

}  // namespace taprix
