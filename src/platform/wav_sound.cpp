// TAPRIX_AUDIO=wav:PATH — the beeper rendered in real time into a 16-bit mono
// WAV file by the same renderer that feeds the sound device. The header's sizes
// are rewritten after every append and never exceed the data on disk, so the
// file is a valid WAV whenever the process ends, even by SIGKILL.
//
// A plain WAV's sizes are 32-bit: 4 GiB, 12.4 hours at 48 kHz. The file
// begins as a plain RIFF WAV holding a JUNK chunk of the size of a ds64
// chunk; once the data no longer fits 32 bits the header becomes RF64 (EBU
// Tech 3306, as broadcast tools write it) in one write of the same 80 bytes,
// the JUNK turned ds64 with the 64-bit sizes. Short files stay plain WAV.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/outputs.h"
#include "platform/system.h"
#include "platform/tone_renderer.h"

namespace taprix {

namespace {

constexpr int wav_sample_rate = 48000;  // 800 Hz from divisor 2496 is exactly 60 samples
// Far above the stalls a loaded machine gives the program thread (one of
// 530 ms was seen at a load of 54 on 15 processors without the timing
// priority), so that every edge lands on its own sample: it only shifts the
// whole file. An end that can be caught renders what was commanded up to it;
// SIGKILL leaves a valid file without its last second.
constexpr int64_t wav_latency_ns = 1'000'000'000;
constexpr int64_t writer_tick_ns = 10'000'000;
constexpr int64_t tail_ns = 10'000'000;  // silence after the last edge at close
// "RIFF" size "WAVE", JUNK or ds64 (8 + 28), "fmt " (8 + 16), "data" size.
constexpr std::size_t header_bytes = 12 + 36 + 24 + 8;
// What the RIFF size counts besides the data: all of the header but its first 8 bytes.
constexpr uint64_t riff_overhead = header_bytes - 8;
constexpr std::size_t chunk_frames = 1024;

void put_u32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_u64(unsigned char* at, uint64_t value) {
    put_u32(at, static_cast<uint32_t>(value));
    put_u32(at + 4, static_cast<uint32_t>(value >> 32));
}

// True while a plain WAV can say the size: both its RIFF and its data size fit 32 bits.
bool fits_plain_wav(uint64_t data_bytes) { return riff_overhead + data_bytes <= std::numeric_limits<uint32_t>::max(); }

std::array<unsigned char, header_bytes> wav_header(uint64_t data_bytes) {
    std::array<unsigned char, header_bytes> header{};
    const bool plain = fits_plain_wav(data_bytes);
    const uint64_t riff_bytes = riff_overhead + data_bytes;
    constexpr uint32_t see_ds64 = std::numeric_limits<uint32_t>::max();
    std::memcpy(&header[0], plain ? "RIFF" : "RF64", 4);
    put_u32(&header[4], plain ? static_cast<uint32_t>(riff_bytes) : see_ds64);
    std::memcpy(&header[8], "WAVE", 4);
    std::memcpy(&header[12], plain ? "JUNK" : "ds64", 4);  // the room for ds64, kept free in a plain WAV
    put_u32(&header[16], 28);
    if (!plain) {
        put_u64(&header[20], riff_bytes);
        put_u64(&header[28], data_bytes);
        put_u64(&header[36], data_bytes / 2);  // sample frames, mono 16-bit
        put_u32(&header[44], 0);               // no table of other chunks' sizes
    }
    std::memcpy(&header[48], "fmt ", 4);
    put_u32(&header[52], 16);                      // fmt chunk size
    header[56] = 1;                                // PCM
    header[58] = 1;                                // mono
    put_u32(&header[60], wav_sample_rate);
    put_u32(&header[64], wav_sample_rate * 2);     // bytes per second
    header[68] = 2;                                // block align
    header[70] = 16;                               // bits per sample
    std::memcpy(&header[72], "data", 4);
    put_u32(&header[76], plain ? static_cast<uint32_t>(data_bytes) : see_ds64);
    return header;
}

class WavSound final : public SoundOutput {
public:
    WavSound(int fd, WaveShape shape, int clock_family, uint64_t data_bytes)
        : fd_(fd), renderer_(wav_sample_rate, shape, clock_family, wav_latency_ns), data_bytes_(data_bytes) {}

    ~WavSound() override { close(); }

    void start() {
        start_ns_ = monotonic_ns();
        renderer_.anchor(start_ns_);
        // The writer takes no signals: handlers run on the program's threads
        // and may then wait for the writer to finish the file.
        running_.store(true);
        writer_ = start_thread_without_signals([this] { writer_loop(); });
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
        close_file(fd_);
        fd_ = -1;
    }

    // Stopped, the writer stops too; continued, it renders up to now, so the
    // file keeps running and the stop is silence in it.
    void hold() noexcept override { renderer_.hold(monotonic_ns(), true); }
    void cut(int64_t from_ns) noexcept override { renderer_.cut(from_ns); }

    void emergency_silence() noexcept override {
        if (!running_.load()) return;
        emergency_stamp_.store(monotonic_ns());
        emergency_requested_.store(true);
        if (std::this_thread::get_id() == writer_thread_.load()) return;
        // Give the writer a moment to end the file silent; never wait long.
        for (int waited = 0; waited < 300 && !emergency_done_.load(); ++waited)
            sleep_until_ns(monotonic_ns() + 1'000'000);
    }

private:
    void writer_loop() {
        writer_thread_.store(std::this_thread::get_id());
        int64_t next_ns = monotonic_ns();
        while (!stop_.load()) {
            if (emergency_requested_.load()) {
                finish_after_emergency();
                return;
            }
            const int64_t now = monotonic_ns();
            append_until((now - start_ns_) * wav_sample_rate / 1'000'000'000);
            next_ns += writer_tick_ns;
            // After a stop the ticks start again from now rather than run through the gap.
            if (next_ns < now) next_ns = now;
            sleep_until_ns(next_ns);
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
            if (!write_at(fd_, static_cast<int64_t>(header_bytes + data_bytes_), samples.data(),
                          count * sizeof(int16_t))) {
                failed_ = true;
                return;
            }
            data_bytes_ += count * sizeof(int16_t);
            appended = true;
        }
        if (appended) {
            const auto header = wav_header(data_bytes_);
            if (!write_at(fd_, 0, header.data(), header.size())) failed_ = true;
        }
    }

    int fd_;
    ToneRenderer renderer_;
    int64_t start_ns_ = 0;
    uint64_t data_bytes_;
    bool failed_ = false;  // a write failed (disk full): the file keeps what it has
    std::thread writer_;
    std::atomic<std::thread::id> writer_thread_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> emergency_requested_{false};
    std::atomic<bool> emergency_done_{false};
    std::atomic<int64_t> emergency_stamp_{0};
};

}  // namespace

std::unique_ptr<SoundOutput> open_wav_sound_after_silence(const std::string& path, WaveShape shape,
                                                          int clock_family, uint64_t silence_bytes,
                                                          std::string& error) {
    // Only a regular file: its header is rewritten in place, and a FIFO would
    // hold the open until something read it.
    bool not_regular = false;
    const int fd = create_regular_file(path, not_regular);
    if (fd < 0) {
        error = not_regular ? "taprix: the WAV file " + path + " is not a regular file"
                            : "taprix: cannot write the WAV file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The header says no data until the first append, which writes beyond the
    // silence (a hole in the file, read as zeros) and then counts it.
    const auto header = wav_header(0);
    if (!write_all(fd, header.data(), header.size())) {
        error = "taprix: cannot write the WAV file " + path + ": " + std::strerror(errno);
        close_file(fd);
        return nullptr;
    }
    auto sound = std::make_unique<WavSound>(fd, shape, clock_family, silence_bytes & ~uint64_t{1});
    sound->start();
    return sound;
}

std::unique_ptr<SoundOutput> open_wav_sound(const std::string& path, WaveShape shape, int clock_family,
                                            std::string& error) {
    return open_wav_sound_after_silence(path, shape, clock_family, 0, error);
}

}  // namespace taprix
