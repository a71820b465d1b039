// TAPRIX.PAR: whatever the file holds, loading it, deriving the unit and
// drawing the main menu must be safe, and saving then loading again must give
// back the same settings.
#include <cstdint>
#include <string>

#include "core/records.h"
#include "engine/speed.h"
#include "shell/program.h"
#include "shell/state_files.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

namespace {

bool same_stored_settings(const Settings& a, const Settings& b) {
    return a.calibration == b.calibration && a.tone_hz == b.tone_hz && a.speed_cpm == b.speed_cpm &&
           a.block_chars == b.block_chars && a.block_count == b.block_count && a.char_kind == b.char_kind &&
           a.text_repeat == b.text_repeat && a.text_file_name == b.text_file_name && a.unit_count == b.unit_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_records();
    write_input("TAPRIX.PAR", data, size);
    load_settings();
    derive_unit_count();
    draw_main_menu();
    check(settings.text_file_name.size() < TextFileNameCapacity, "file name longer than its buffer");

    const Settings loaded = settings;
    save_settings();
    reset_records();
    load_settings();
    check(same_stored_settings(loaded, settings), "TAPRIX.PAR does not read back as it was saved");
    return 0;
}
