// TAPRIX.NIG: whatever the file holds, loading it and then showing, recording
// and picking weak characters must stay inside the list's 50 places, and
// saving then loading again must give back the same list.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "drills/character/weak_chars.h"
#include "shell/state_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

namespace {

bool same_list(const WeakCharList& a, const WeakCharList& b) {
    return a.count == b.count && a.miss_counts == b.miss_counts &&
           std::string(a.chars.data(), WeakCharCapacity) == std::string(b.chars.data(), WeakCharCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_records();
    write_input("TAPRIX.NIG", data, size);
    load_weak_char_list();
    check(weak_chars.count >= 0 && weak_chars.count <= WeakCharCapacity, "count outside the 50 places");

    const WeakCharList loaded = weak_chars;
    save_weak_char_list();
    reset_records();
    load_weak_char_list();
    check(same_list(loaded, weak_chars), "TAPRIX.NIG does not read back as it was saved");

    weak_char_show();
    for (const char c : {'A', 'K', '5', '/', 'A'}) weak_char_record(c);
    for (std::size_t i = 0; i < 3 && i < size; ++i) weak_char_record(static_cast<char>(data[i]));
    check(weak_chars.count >= 0 && weak_chars.count <= WeakCharCapacity, "more entries than places");
    std::string picked;
    for (int i = 0; i < 8; ++i) {
        weak_char_pick(picked);
        check(picked.size() <= 1, "a pick of more than one character");
    }
    weak_char_show();
    return 0;
}
