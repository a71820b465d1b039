// The single-character check: one character sounded, answered on the keyboard
// within five seconds; misses feed the weak-character list.
#pragma once

#include <cstdint>

namespace taprix {

// Main menu item 3: the check's modes and the weak-character list's items.
void char_check_menu();
// The check in mode 1..5 (kind mode - 1) or 6 (weak review); returns on Space.
void char_check_run(int16_t mode);

}  // namespace taprix
