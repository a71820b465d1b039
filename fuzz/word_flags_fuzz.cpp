// TAPRIX.CHK: whatever flags the file holds, picking words must always end and
// give word numbers of the current word list. The first two input bytes choose
// the word count (30 to 2999); the rest is the file.
#include <cstdint>

#include "shell/records.h"
#include "shell/state_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_fuzz_platform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    reset_records();
    word_index.word_count = static_cast<int16_t>(30 + (data[0] | data[1] << 8) % 2970);
    write_input("TAPRIX.CHK", data + 2, size - 2);
    load_word_check_flags();
    return 0;
}
