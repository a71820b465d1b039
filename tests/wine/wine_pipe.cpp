// taprix_wine_pipe: starts taprix.exe under wine as the tests start taprix,
// with the keys from the terminal and the screen through a pipe, copied to
// the terminal byte for byte (wine's own console would draw the screen anew
// without the escape sequences). It takes no Ctrl-C itself and hands SIGTERM
// and SIGHUP on to wine, so that the screen's last bytes still come after
// any of them, and ends with the status of taprix.exe. With TAPRIX_WINE_PIPE_STDERR=1 the standard error goes through
// the pipe too, rather than to wine's console.
//
//   TAPRIX_WINDOWS_EXE=.../taprix.exe [TAPRIX_WINE=.../wine64] taprix_wine_pipe
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t wine_pid = 0;

void hand_on(int number) {
    if (wine_pid > 0) kill(wine_pid, number);
}

}  // namespace

int main() {
    const char* exe = std::getenv("TAPRIX_WINDOWS_EXE");
    const char* wine = std::getenv("TAPRIX_WINE");
    if (wine == nullptr) wine = "/usr/lib/wine/wine64";
    if (exe == nullptr) {
        std::fprintf(stderr, "taprix_wine_pipe: TAPRIX_WINDOWS_EXE is not set\n");
        return 125;
    }
    int screen[2];
    if (pipe(screen) != 0) return 125;
    const pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that kills this process ends wine's too
        dup2(screen[1], STDOUT_FILENO);
        const char* both = std::getenv("TAPRIX_WINE_PIPE_STDERR");
        if (both != nullptr && both[0] == '1') dup2(screen[1], STDERR_FILENO);
        close(screen[0]);
        close(screen[1]);
        execl(wine, wine, exe, static_cast<char*>(nullptr));
        _exit(127);
    }
    wine_pid = child;
    signal(SIGINT, SIG_IGN);
    struct sigaction forward {};
    forward.sa_handler = hand_on;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGHUP, &forward, nullptr);
    close(screen[1]);
    // Until taprix.exe has ended and its last bytes are through: wine's own
    // processes may hold the pipe open beyond its end.
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd ready{screen[0], POLLIN, 0};
        const int polled = poll(&ready, 1, ended ? 200 : 50);
        if (polled > 0) {
            char buffer[4096];
            const ssize_t got = read(screen[0], buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t written = write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(got - done));
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) return 125;
                done += written;
            }
            continue;
        }
        if (ended) break;
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
