// The keyboard's terminal modes: the ones found at start, the key mode the
// program reads single keys in, and the line mode of read_line. Kept in plain
// globals so that a signal handler can put the terminal back as it was found.
#pragma once

namespace taprix {

// Saves the modes of `fd` and switches it to the key mode: no canonical
// editing, no echo, Return as 13, no flow control, Ctrl-C still a signal.
// False when `fd` is no terminal; nothing is changed then.
bool enter_key_mode(int fd);
// Canonical mode with echo, so the terminal edits a typed line.
void enter_line_mode();
// Back to the key mode after a line.
void reenter_key_mode();
// The modes found at start, put back. Async-signal-safe; no-op without a saved terminal.
void restore_terminal_modes() noexcept;
// After the program was stopped and continued: the mode it was in, again, when
// it owns the terminal (foreground). Async-signal-safe.
void resume_terminal_mode() noexcept;
// Restores the modes and forgets the terminal (a console that goes away).
void release_terminal();

}  // namespace taprix
