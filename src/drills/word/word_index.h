// The word data file TAPRIX.DT: NUL-ended records indexed by byte offset, and
// the flags that keep the pseudo-English and word image drills from repeating.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/records.h"
#include "platform/dos_files.h"

namespace taprix {

constexpr std::size_t WordCapacity = 50;  // a word buffer: 49 characters and a terminator
constexpr int MinimumWords = 30;
constexpr int FreeWordsKept = 20;         // the flags clear before fewer stay free

// Scans the NUL-ended records of file from its start into offsets (entry k is
// where record k begins). Returns the number of records; bytes after the last
// NUL are no record. Returns -1 as soon as a 3000th record is found, so nothing
// is stored past the table.
int index_records(InputFile& file, std::array<int32_t, WordTableSize>& offsets);

// Indexes TAPRIX.DT into word_index; ends the program with a message when the
// file is missing or holds fewer than 30 or more than 2999 words.
int16_t load_word_index();
// A word number not given since the flags were last cleared; flags it.
int16_t pick_unused_word();
// The record at offset: bytes up to its NUL (or the end of the file). A record
// longer than 49 characters keeps its first 49; the rest is skipped.
void read_word(InputFile& file, int32_t offset, std::string& word);

}  // namespace taprix
