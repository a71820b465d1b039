// The word-length drill: texts of N random words from taprixdt.L, the word
// file kept for length L (1 to 14). Keeps no record of the words given.
#pragma once

#include <cstdint>
#include <string>

namespace taprix {

constexpr int16_t ShortestWordLength = 1;
constexpr int16_t LongestWordLength = 14;
constexpr int32_t LongestLengthText = 500;  // N x (L + 1): the unframed text and its last blank

int16_t word_length_drill();
// "taprixdt." and the length in decimal, in lower case.
std::string length_file_name(int16_t length);
// Whether N words of length L fit: N >= 1 and N x (L + 1) <= 500, in full.
bool word_count_fits(int16_t length, int16_t count);
// Indexes the named word file into text_lines; ends the program with a message
// when it cannot be opened or holds 3000 words or more.
int16_t load_length_words(const std::string& name);

}  // namespace taprix
