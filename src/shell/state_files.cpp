#include "shell/state_files.h"

#include "engine/speed.h"

namespace taprix {

void load_settings() { derive_unit_count(); }
void load_weak_char_list() {}
void load_word_check_flags() {}
void save_word_check_flags() {}
void save_weak_char_list() {}
void save_settings() {}

}  // namespace taprix
