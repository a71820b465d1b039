// TAPRIX.CHK: whatever flags the file holds, picking words must always end and
// give word numbers of the current word list, and saving then loading again
// must give back the same flags. The first two input bytes choose the word
// count (30 to 2999); the rest is the file.
#include <algorithm>
#include <cstdint>

#include "core/records.h"
#include "drills/word/word_index.h"
#include "shell/state_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    reset_records();
    const int count = 30 + (data[0] | data[1] << 8) % 2970;
    word_index.word_count = static_cast<int16_t>(count);
    write_input("TAPRIX.CHK", data + 2, size - 2);
    load_word_check_flags();

    const WordCheckFlags loaded = word_flags;
    save_word_check_flags();
    reset_records();
    word_index.word_count = static_cast<int16_t>(count);
    load_word_check_flags();
    check(loaded.used == word_flags.used && loaded.used_count == word_flags.used_count,
          "TAPRIX.CHK does not read back as it was saved");

    // Enough picks to pass a clearing of the flags for the smaller lists (a pick
    // looks at every flag once, so all lists at full length would be slow).
    for (int pick = 0; pick < std::min(count + 40, 400); ++pick) {
        const int k = pick_unused_word();
        check(k >= 0 && k < count, "a word number outside the word list");
        check(word_flags.used_count <= count - 20, "fewer than 20 words left free after a pick");
    }
    return 0;
}
