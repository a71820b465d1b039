#include "platform/linux/terminal_modes.h"

#include <cerrno>

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace taprix {

namespace {

enum Mode : int { mode_untouched, mode_keys, mode_line };

// Written before `terminal_fd` is published; read by signal handlers.
termios found_modes{};
termios key_modes{};
termios line_modes{};
volatile sig_atomic_t terminal_fd = -1;
volatile sig_atomic_t current_mode = mode_untouched;

// A process in the background would be stopped by SIGTTOU when it changes the
// modes; with SIGTTOU blocked the change goes through instead.
void set_modes(const termios& modes) noexcept {
    const int fd = terminal_fd;
    if (fd < 0) return;
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    while (tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

bool enter_key_mode(int fd) {
    termios modes{};
    if (!isatty(fd) || tcgetattr(fd, &modes) != 0) return false;
    found_modes = modes;

    key_modes = modes;
    key_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    key_modes.c_lflag |= ISIG;
    // Ctrl-S would otherwise freeze the output, and with it the program in the
    // middle of a sounded element.
    key_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    key_modes.c_cc[VMIN] = 1;
    key_modes.c_cc[VTIME] = 0;

    line_modes = modes;
    line_modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    line_modes.c_iflag |= ICRNL;
    line_modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);

    terminal_fd = fd;
    current_mode = mode_keys;
    set_modes(key_modes);
    return true;
}

void enter_line_mode() {
    current_mode = mode_line;
    set_modes(line_modes);
}

void reenter_key_mode() {
    current_mode = mode_keys;
    set_modes(key_modes);
}

void restore_terminal_modes() noexcept { set_modes(found_modes); }

void resume_terminal_mode() noexcept {
    const int fd = terminal_fd;
    if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
    if (current_mode == mode_keys) set_modes(key_modes);
    if (current_mode == mode_line) set_modes(line_modes);
}

void release_terminal() {
    restore_terminal_modes();
    terminal_fd = -1;
    current_mode = mode_untouched;
}

}  // namespace taprix
