// TAPRIX_AUDIO=auto in a page: the tone through Web Audio (web/page.js). Each
// on, off and divisor change goes to the page with its stamp on the
// monotonic clock; the page maps the stamps of a sending onto the audio
// context's frames once, when the sending starts, and sets each edge on the
// frame of its stamp, a fixed lead later.
#include "platform/system.h"
#include "platform/platform.h"
#include "platform/web/page.h"

namespace taprix {

namespace {

enum PageSoundEvent { event_off = 0, event_on = 1, event_divisor = 2 };

class PageSound final : public SoundOutput {
public:
    explicit PageSound(int64_t late_limit_ns) : late_limit_ns_(late_limit_ns) {}
    ~PageSound() override { close(); }

    void on(int64_t at_ns) override { page_sound_event(event_on, 0, at_ns); }
    void off(int64_t at_ns) override { page_sound_event(event_off, 0, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override { page_sound_event(event_divisor, divisor, at_ns); }
    int64_t late_limit_ns() const override { return late_limit_ns_; }
    int64_t heard_delay_ns() const override { return page_sound_heard_delay_ns(); }
    void close() override { page_sound_silence(); }
    void emergency_silence() noexcept override { page_sound_silence(); }
    // Called at every wait for the learner, after which the schedule starts afresh.
    std::string recover() override {
        page_sound_new_sending();
        return {};
    }

private:
    int64_t late_limit_ns_;
};

}  // namespace

// The page's sound has the sine and its rise and fall; noise and fading
// are no settings of the page's address, so none can come here.
std::unique_ptr<SoundOutput> open_device_sound(const ToneStyle& style, int clock_family, std::string& error) {
    if (!page_sound_open(style.shape == WaveShape::sine, static_cast<double>(style.ramp_ns) / 1e6,
                         timer_clock_hz(clock_family), error))
        return nullptr;
    return std::make_unique<PageSound>(page_sound_late_limit_ns());
}

}  // namespace taprix
