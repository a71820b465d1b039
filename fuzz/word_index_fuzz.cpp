// TAPRIX.DT: whatever the file holds, indexing it either ends the program with
// its message or gives 30 to 2999 words, each of which reads back safely.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "drills/word/word_index.h"
#include "platform/dos_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_records();
    write_input("TAPRIX.DT", data, size);
    try {
        load_word_index();
    } catch (const ProgramEnded&) {
        return 0;  // refused with its message
    }
    const int count = word_index.word_count;
    check(count >= 30 && count <= 2999, "a word count outside 30..2999 was accepted");
    InputFile file;
    check(file.open("TAPRIX.DT", FileMode::binary), "TAPRIX.DT cannot be read again");
    std::string word;
    for (int k = 0; k < count; ++k) {
        const int32_t offset = word_index.word_offsets[static_cast<std::size_t>(k)];
        check(offset >= 0 && static_cast<std::size_t>(offset) < size, "a word offset outside the file");
        read_word(file, offset, word);
        check(word.size() < WordCapacity, "a word longer than its buffer");
    }
    return 0;
}
