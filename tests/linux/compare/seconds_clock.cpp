// Preloaded into taprix by the binary comparison (LD_PRELOAD): the system's
// seconds clock, time(), reads the number of seconds the comparison keeps in
// the file named by COMPARE_SECONDS_CLOCK (a 64-bit value at its start,
// shared memory). The program seeds its random generator from that clock and
// times its speed report and answer waits with it, so a clock the comparison
// moves by script makes two runs draw, show and time out alike. Only time()
// is replaced: the monotonic clock that paces the Morse units stays the real one.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

static_assert(std::atomic<int64_t>::is_always_lock_free, "shared between processes");
std::atomic<int64_t>* scripted_seconds = nullptr;

__attribute__((constructor)) void open_scripted_clock() {
    const char* path = std::getenv("COMPARE_SECONDS_CLOCK");
    if (path == nullptr) return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* shared = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (shared != MAP_FAILED) scripted_seconds = static_cast<std::atomic<int64_t>*>(shared);
}

}  // namespace

extern "C" time_t time(time_t* out) noexcept {
    time_t now = 0;
    if (scripted_seconds != nullptr) {
        now = static_cast<time_t>(scripted_seconds->load());
    } else {
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}
