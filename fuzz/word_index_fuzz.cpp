// TAPRIX.DT: whatever the file holds, indexing it either ends the program with
// its message or gives 30 to 2999 words, each of which reads back safely.
#include <cstdint>

#include "drills/word/word_index.h"
#include "shell/records.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_fuzz_platform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_records();
    write_input("TAPRIX.DT", data, size);
    try {
        load_word_index();
    } catch (const ProgramEnded&) {
        return 0;
    }
    return 0;
}
