// Signal handling: whatever stops the program leaves the tone off, the keying
// line at 0 and the terminal as it was found.
#pragma once

#include <functional>
#include <thread>

namespace taprix {

// SIGINT, SIGTERM, SIGHUP and every other signal whose default ends the
// process end the program with status 0; crash signals silence the outputs
// and the terminal is restored before the crash goes on; each removes a state
// file's unfinished temporary file. Ctrl-Z (and a background read or write)
// silences the outputs and gives the terminal back until continued; then
// they sound again.
void install_signal_handlers();

// A thread of an output's own (the WAV writer) that takes no signals: the
// handlers run on the program's thread and may wait for it.
std::thread start_thread_without_signals(std::function<void()> body);

}  // namespace taprix
