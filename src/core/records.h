// The program's global records: one instance each, living for the whole run.
// Widths follow the state files; where a field is wider than the file it comes
// from, the comment says why.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace taprix {

// Kinds of characters the character drills draw.
enum CharacterKind : int16_t {
    kind_letters = 0,                      // 英字
    kind_digits = 1,                       // 数字
    kind_symbols = 2,                      // 記号
    kind_letters_digits = 3,               // 英字＋数字
    kind_letters_digits_symbols = 4,       // 英字＋数字＋記号 (and any value outside 0..3)
};

constexpr std::size_t TextFileNameCapacity = 101;  // 100 characters and a terminator

struct Settings {
    int32_t calibration = 0;      // delay loops per unit at one character per minute
    int16_t tone_hz = DefaultToneHz;  // above 0 sounds; 0 or below is silent (-1 is stored)
    int16_t speed_cpm = 75;       // characters per minute
    int16_t block_chars = 5;      // characters per group of the block drill
    int16_t block_count = 5;      // groups per block
    int16_t char_kind = kind_letters;  // a CharacterKind; a hand-edited file may hold others
    int16_t text_repeat = 1;      // sendings of each practice text line
    std::string text_file_name = "TAPRIX.TXT";  // at most TextFileNameCapacity - 1 bytes
    // Not stored. Delay loops per Morse unit: calibration / speed_cpm. Held in 32
    // bits because today's processors need far more than 32767 loops per unit.
    int32_t unit_count = 0;
    int16_t printer_keying = 0;   // 1: the printer data lines follow the key; 0 at every start
};

constexpr int WeakCharCapacity = 50;

struct WeakCharList {
    int16_t count = 0;                                 // valid entries, 0..50
    std::array<int16_t, WeakCharCapacity> miss_counts{};  // misses of entry i
    std::array<char, WeakCharCapacity + 1> chars{};    // character of entry i (51st byte ends them)
};

constexpr int WordTableSize = 3000;

struct WordIndex {
    std::array<int32_t, WordTableSize> word_offsets{};  // byte offset of word k in TAPRIX.DT
    int16_t word_count = 0;                             // 30..2999 once built
};

struct WordCheckFlags {
    std::array<int16_t, WordTableSize> used{};  // 1: word k given since the last clearing
    int16_t used_count = 0;                     // entries equal to 1 (not stored)
};

constexpr int TextLineTableSize = 3000;

struct TextLineIndex {
    std::array<int32_t, TextLineTableSize> line_offsets{};  // byte offset of line k
    int16_t line_count = 0;  // lines of the practice text, or words of a word-length file
};

extern Settings settings;
extern WeakCharList weak_chars;
extern WordIndex word_index;
extern WordCheckFlags word_flags;
extern TextLineIndex text_lines;

// Puts every record back to its state at program start (tests start from it).
void reset_records();
// The defaults set at start-up before any file is read: each parameter its
// initial value above, but for the calibration (read or measured) and the
// practice text's name (which keeps its own).
void set_default_parameters();

}  // namespace taprix
