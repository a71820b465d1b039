// Signal handling: whatever stops the program leaves the tone off, the keying
// line at 0 and the terminal as it was found.
#pragma once

namespace taprix {

// SIGINT, SIGTERM, SIGHUP end the program with status 0; crash signals
// silence the outputs and the terminal is restored before the crash goes on;
// Ctrl-Z silences the outputs and gives the terminal back until continued.
void install_signal_handlers();

}  // namespace taprix
