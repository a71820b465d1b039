// The life of the program: start-up, the main menu loop and the normal end.
#pragma once

namespace taprix {

// Start-up steps, then the main menu until menu 9 or an early stop. Never returns.
[[noreturn]] void run_program();
void draw_main_menu();
// The start-up notice of the platform (start_notice), if any, then a key.
void show_start_notice();
// Tone to 2000 Hz, printer lines 0, the three saves, the final message, exit 0.
[[noreturn]] void save_and_exit();

}  // namespace taprix
