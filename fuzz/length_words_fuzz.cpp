// taprixdt.N: whatever the file holds, indexing it either ends the program with
// its message or gives at most 2999 words, each of which reads back safely.
// The first byte also picks N, so every file name is made.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "platform/dos_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_records();
    const std::string name = length_file_name(static_cast<int16_t>(1 + (size > 0 ? data[0] % 14 : 0)));
    write_input(name.c_str(), data, size);
    try {
        load_length_words(name);
    } catch (const ProgramEnded&) {
        return 0;  // refused with its message
    }
    const int count = text_lines.line_count;
    check(count >= 0 && count <= 2999, "a word count outside 0..2999 was accepted");
    InputFile file;
    check(file.open(name, FileMode::binary), "the word file cannot be read again");
    std::string word;
    for (int k = 0; k < count; ++k) {
        const int32_t offset = text_lines.line_offsets[static_cast<std::size_t>(k)];
        check(offset >= 0 && static_cast<std::size_t>(offset) < size, "a word offset outside the file");
        read_word(file, offset, word);
        check(word.size() < WordCapacity, "a word longer than its buffer");
    }
    return 0;
}
