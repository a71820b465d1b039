// The byte forms of the binary state files, TAPRIX.NIG (the weak-character
// list) and TAPRIX.CHK (the word check flags): what the program writes and
// how it reads what a file holds. Reading and writing the files themselves is
// the shell's; the companion commands read the same forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/records.h"

namespace taprix {

constexpr std::size_t WeakCharFileSize = 152;             // count, 50 miss counts, 50 characters
constexpr std::size_t WordFlagFileSize = WordTableSize * 2;  // 3000 flags of 16 bits

// The file's bytes for a list or the flags (integers little-endian).
std::string weak_char_image(const WeakCharList& list);
std::string word_flag_image(const WordCheckFlags& flags);

// A file's bytes laid over the image of what is in memory now: a short file
// fills what it holds and leaves the rest as it was.
void overlay_file_bytes(std::string_view file_bytes, std::string& image);

// The list or the flags an image holds. A count outside 0..50 is held to the
// nearest end (the list has 50 places and its users take count as its
// length); used_count counts the flags that are exactly 1.
void read_weak_char_image(std::string_view image, WeakCharList& list);
void read_word_flag_image(std::string_view image, WordCheckFlags& flags);

}  // namespace taprix
