// The state files TAPRIX.PAR, TAPRIX.NIG and TAPRIX.CHK: read once at start-up,
// written once at the end through menu 9.
#pragma once

namespace taprix {

void load_settings();          // or calibrate when TAPRIX.PAR is missing; derives unit_count
void load_weak_char_list();
void load_word_check_flags();
void save_word_check_flags();
void save_weak_char_list();
void save_settings();

}  // namespace taprix
