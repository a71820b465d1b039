// The practice text: checked and indexed before the text file drill menu opens,
// then read line by line from disk at the offsets of text_lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_files.h"

namespace taprix {

constexpr std::size_t TextLineCapacity = 501;  // 500 characters and a terminator
constexpr int MaximumTextLines = 2999;

// 0 when the named practice text may be used; -1 after its message and a key.
int16_t check_practice_text(const std::string& name);
// Fills text_lines with the offsets of the lines of the named text. When the
// file cannot be opened again, shows the not-found message, waits for a key,
// leaves text_lines without lines (the drill menu then does not open) and
// returns -1; otherwise 0.
int16_t index_practice_text(const std::string& name);
// Line `line` of the open practice text into `buffer`: CRs dropped, up to the
// LF, a byte 26 or the end; at most 500 characters are kept.
void read_text_line(InputFile& file, int line, std::string& buffer);
// Characters of text other than the blank.
int16_t count_non_blank(std::string_view text);

}  // namespace taprix
