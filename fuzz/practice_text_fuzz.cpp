// The practice text: whatever the file holds, the check either refuses it or
// the index and every line read from it agree with the file's rules.
#include <cstdint>

#include "drills/text/practice_text.h"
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
    write_input("TAPRIX.TXT", data, size);
    if (check_practice_text("TAPRIX.TXT") != 0) return 0;
    index_practice_text("TAPRIX.TXT");
    return 0;
}
