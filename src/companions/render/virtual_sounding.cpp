#include "companions/render/virtual_sounding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/tone_renderer.h"
#include "platform/wav_format.h"

namespace taprix {

namespace {

constexpr std::size_t chunk_frames = 4096;

}  // namespace

// Posts the edges into a renderer and renders it behind the virtual clock,
// far enough behind that a sine's rise, which starts before its edge, is
// never passed.
class RenderedSound final : public SoundOutput {
public:
    RenderedSound(const ToneStyle& style, int clock_family, SampleSink& sink)
        : renderer_(WavSampleRate, style, clock_family, 0), sink_(sink), ramp_ns_(style.ramp_ns) {
        renderer_.anchor(0);
    }

    void on(int64_t at_ns) override { renderer_.post(ToneEventKind::on, 0, at_ns); }
    void off(int64_t at_ns) override { renderer_.post(ToneEventKind::off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        renderer_.post(ToneEventKind::divisor, divisor, at_ns);
    }

    // The clock moved on to now_ns: everything before its last ramp is final.
    void advance(int64_t now_ns) { render_until(renderer_.sample_of(now_ns - ramp_ns_)); }

    bool finish(int64_t end_ns) {
        render_until(renderer_.sample_of(end_ns));
        return !failed_;
    }

    int64_t samples() const { return renderer_.next_sample(); }
    int64_t ramp_ns() const { return ramp_ns_; }

private:
    void render_until(int64_t end_sample) {
        std::array<int16_t, chunk_frames> chunk{};
        while (!failed_ && renderer_.next_sample() < end_sample) {
            const auto count =
                static_cast<std::size_t>(std::min<int64_t>(chunk_frames, end_sample - renderer_.next_sample()));
            renderer_.render(chunk.data(), count);
            if (!sink_.write(chunk.data(), count)) failed_ = true;
        }
    }

    ToneRenderer renderer_;
    SampleSink& sink_;
    const int64_t ramp_ns_;
    bool failed_ = false;
};

namespace {

// The paced delay loop in virtual time: every wait ends exactly at its
// deadline, as on a machine that never falls behind.
class VirtualClock final : public ClockBackend {
public:
    explicit VirtualClock(RenderedSound& sound) : sound_(sound) {}
    int32_t seconds() override { return static_cast<int32_t>(now_ns_ / 1'000'000'000); }
    void delay_loops(int32_t unit_count) override {
        if (unit_count > 0) advance(int64_t{unit_count} * 1000 * IterationNs);
    }
    void restart_schedule() override {}
    void pause(int64_t duration_ns) override { advance(duration_ns); }
    int64_t event_time_ns(int64_t) override { return now_ns_; }
    int64_t count_ns() const override { return IterationNs * 1000; }
    int64_t now() const { return now_ns_; }

private:
    void advance(int64_t duration_ns) {
        now_ns_ += std::max<int64_t>(duration_ns, 0);
        sound_.advance(now_ns_);
    }

    RenderedSound& sound_;
    int64_t now_ns_ = 0;
};

// No learner: no key is ever waiting, and nothing is shown.
class QuietConsole final : public ConsoleBackend {
public:
    void write(std::string_view) override {}
    bool key_waiting(bool) override { return false; }
    int read_key() override { end_program(); }
    std::string read_line(std::size_t) override { end_program(); }
    [[noreturn]] void end_program() override { std::exit(1); }  // nothing here waits for a key
};

VirtualClock* virtual_clock = nullptr;

}  // namespace

VirtualSounding::VirtualSounding(const ToneStyle& style, int clock_family, SampleSink& sink) {
    auto sound = std::make_unique<RenderedSound>(style, clock_family, sink);
    sound_ = sound.get();
    auto clock = std::make_unique<VirtualClock>(*sound_);
    virtual_clock = clock.get();
    set_clock_family(clock_family);
    install_console(std::make_unique<QuietConsole>());
    install_keying(nullptr);
    install_sound(std::move(sound));
    install_clock(std::move(clock));
}

VirtualSounding::~VirtualSounding() {
    install_clock(nullptr);
    virtual_clock = nullptr;
    install_sound(nullptr);
    install_console(nullptr);
}

void VirtualSounding::pause(int64_t duration_ns) { virtual_clock->pause(duration_ns); }

bool VirtualSounding::finish(int64_t tail_ns) { return sound_->finish(virtual_clock->now() + tail_ns); }

int64_t VirtualSounding::now_ns() const { return virtual_clock->now(); }

int64_t VirtualSounding::samples() const { return sound_->samples(); }

}  // namespace taprix
