// TAPRIX_AUDIO=wav:PATH — the beeper rendered in real time into a 16-bit mono
// WAV file by the same renderer that feeds the sound device. The header's sizes
// are rewritten after every append and never exceed the data on disk, so the
// file is a valid WAV whenever the process ends, even by SIGKILL.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/outputs.h"
#include "platform/tone_renderer.h"

namespace taprix {

namespace {

constexpr int wav_sample_rate = 48000;  // 800 Hz from divisor 2496 is exactly 60 samples
// Above the stalls a loaded machine gives the program thread, so that every
// edge lands on its own sample; only shifts the whole file.
constexpr int64_t wav_latency_ns = 50'000'000;
constexpr int64_t writer_tick_ns = 10'000'000;
constexpr int64_t tail_ns = 10'000'000;  // silence after the last edge at close
constexpr std::size_t header_bytes = 44;
constexpr std::size_t chunk_frames = 1024;

void put_u32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::array<unsigned char, header_bytes> wav_header(uint32_t data_bytes) {
    std::array<unsigned char, header_bytes> header{};
    std::memcpy(header.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    put_u32(&header[4], 36 + data_bytes);
    put_u32(&header[16], 16);                      // fmt chunk size
    header[20] = 1;                                // PCM
    header[22] = 1;                                // mono
    put_u32(&header[24], wav_sample_rate);
    put_u32(&header[28], wav_sample_rate * 2);     // bytes per second
    header[32] = 2;                                // block align
    header[34] = 16;                               // bits per sample
    std::memcpy(&header[36], "data", 4);
    put_u32(&header[40], data_bytes);
    return header;
}

bool write_all(int fd, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, at, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

class WavSound final : public SoundOutput {
public:
    WavSound(int fd, WaveShape shape, int clock_family)
        : fd_(fd), renderer_(wav_sample_rate, shape, clock_family, wav_latency_ns) {}

    ~WavSound() override { close(); }

    void start() {
        start_ns_ = monotonic_ns();
        renderer_.anchor(start_ns_);
        // The writer takes no signals: handlers run on the program's threads
        // and may then wait for the writer to finish the file.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        running_.store(true);
        writer_ = std::thread([this] { writer_loop(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void on(int64_t at_ns) override { renderer_.post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { renderer_.post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        renderer_.post(ToneEventKind::divisor, divisor, at_ns);
    }
    // The writer renders up to now: an event is placed at its own sample as
    // long as its time plus the latency is still ahead (a sine's rise starts
    // half a ramp early).
    int64_t late_limit_ns() const override { return wav_latency_ns - sine_ramp_ns / 2 - 1'000'000; }

    void close() override {
        if (fd_ < 0) return;
        stop_.store(true);
        if (writer_.joinable()) writer_.join();
        running_.store(false);
        if (!emergency_done_.load()) {
            // Tone off now, then everything commanded up to now and a little silence.
            const int64_t now = monotonic_ns();
            renderer_.post(ToneEventKind::off, 0, now);
            append_until(renderer_.sample_of(now + sine_ramp_ns + tail_ns));
        }
        ::close(fd_);
        fd_ = -1;
    }

    // Stopped, the writer stops too; continued, it renders up to now, so the
    // file keeps running and the stop is silence in it.
    void hold() noexcept override { renderer_.hold(monotonic_ns(), true); }

    void emergency_silence() noexcept override {
        if (!running_.load()) return;
        emergency_stamp_.store(monotonic_ns());
        emergency_requested_.store(true);
        if (pthread_equal(pthread_self(), writer_thread_.load())) return;
        // Give the writer a moment to end the file silent; never wait long.
        const timespec pause{0, 1'000'000};
        for (int waited = 0; waited < 300 && !emergency_done_.load(); ++waited) nanosleep(&pause, nullptr);
    }

private:
    void writer_loop() {
        writer_thread_.store(pthread_self());
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_.load()) {
            if (emergency_requested_.load()) {
                finish_after_emergency();
                return;
            }
            const int64_t now = monotonic_ns();
            append_until((now - start_ns_) * wav_sample_rate / 1'000'000'000);
            next.tv_nsec += writer_tick_ns;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            // After a stop the ticks start again from now rather than run through the gap.
            if (static_cast<int64_t>(next.tv_sec) * 1'000'000'000 + next.tv_nsec < now) {
                next.tv_sec = static_cast<time_t>(now / 1'000'000'000);
                next.tv_nsec = static_cast<long>(now % 1'000'000'000);
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    // Everything commanded before the signal, then silence, then the header.
    void finish_after_emergency() {
        const int64_t stamp = emergency_stamp_.load();
        append_until(renderer_.sample_of(stamp));
        renderer_.silence();
        append_until(renderer_.sample_of(stamp + tail_ns));
        emergency_done_.store(true);
    }

    void append_until(int64_t end_sample) {
        if (failed_) return;
        std::array<int16_t, chunk_frames> samples{};
        bool appended = false;
        while (renderer_.next_sample() < end_sample) {
            const auto count =
                static_cast<std::size_t>(std::min<int64_t>(chunk_frames, end_sample - renderer_.next_sample()));
            renderer_.render(samples.data(), count);
            // WAV is little-endian, as is every machine this runs on.
            if (!write_all(fd_, samples.data(), count * sizeof(int16_t))) {
                failed_ = true;
                return;
            }
            data_bytes_ += static_cast<uint32_t>(count * sizeof(int16_t));
            appended = true;
        }
        if (appended) {
            const auto header = wav_header(data_bytes_);
            if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) failed_ = true;
        }
    }

    int fd_;
    ToneRenderer renderer_;
    int64_t start_ns_ = 0;
    uint32_t data_bytes_ = 0;
    bool failed_ = false;  // a write failed (disk full): the file keeps what it has
    std::thread writer_;
    std::atomic<pthread_t> writer_thread_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> emergency_requested_{false};
    std::atomic<bool> emergency_done_{false};
    std::atomic<int64_t> emergency_stamp_{0};
};

}  // namespace

std::unique_ptr<SoundOutput> open_wav_sound(const std::string& path, WaveShape shape, int clock_family,
                                            std::string& error) {
    // Only a regular file: its header is rewritten in place, and a FIFO would
    // hold the open until something read it. Non-blocking, so that it cannot.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "taprix: the WAV file " + path + " is not a regular file";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "taprix: cannot write the WAV file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        error = "taprix: the WAV file " + path + " is not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto header = wav_header(0);
    if (!write_all(fd, header.data(), header.size())) {
        error = "taprix: cannot write the WAV file " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto sound = std::make_unique<WavSound>(fd, shape, clock_family);
    sound->start();
    return sound;
}

}  // namespace taprix
