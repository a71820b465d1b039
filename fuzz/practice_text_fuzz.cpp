// The practice text: whatever the file holds, the check either refuses it or
// the index and every line read from it agree with the file's rules.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "drills/text/practice_text.h"
#include "engine/morse_table.h"
#include "platform/dos_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The fuzzer runs many inputs in one process, so what the last one left in the records must
    // not reach this one.
    reset_records();
    write_input("TAPRIX.TXT", data, size);
    // Refusal is a proper outcome and ends the run; past this point the indexer has to accept what
    // the check accepted.
    if (check_practice_text("TAPRIX.TXT") != 0) return 0;
    check(index_practice_text("TAPRIX.TXT") == 0, "an accepted text could not be indexed");
    const int count = text_lines.line_count;
    check(count >= 2 && count <= MaximumTextLines, "a line count outside 2..2999 was accepted");
    InputFile file;
    check(file.open("TAPRIX.TXT", FileMode::text), "the text cannot be read again");
    std::string line;
    // Offsets must rise strictly, so no two lines share a start; the first has none before it to
    // compare with.
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            check(text_lines.line_offsets[static_cast<std::size_t>(k)] >
                      text_lines.line_offsets[static_cast<std::size_t>(k - 1)],
                  "line offsets out of order");
        read_text_line(file, k, line);
        check(line.size() < TextLineCapacity, "a line longer than its buffer");
        // The space is tested apart from the Morse character set, and every other character must
        // belong to that set.
        for (const char c : line) check(c == ' ' || in_morse_charset(c), "an accepted line with a refused character");
        (void)count_non_blank(line);
    }
    return 0;
}
