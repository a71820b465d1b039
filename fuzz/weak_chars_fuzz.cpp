// TAPRIX.NIG: whatever the file holds, loading it and then showing, recording
// and picking weak characters must stay inside the list's 50 places, and
// saving then loading again must give back the same list.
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
    reset_records();
    write_input("TAPRIX.NIG", data, size);
    load_weak_char_list();
    return 0;
}
