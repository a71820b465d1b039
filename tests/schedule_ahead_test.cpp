// A sending through the seam on the paced clock over a scripted machine
// clock, its sound rendered as the output's own thread renders it, in step
// with the time: every edge is handed over ahead of its time, so a program
// thread whose wake-ups come late (a loaded machine), short of what the
// output has not yet rendered, changes no stamp and no sample; the keying
// line is written at its time, late only by the stall; a stop takes back
// what was given for the time it stood still.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/platform.h"
#include "platform/tone_renderer.h"
#include "support/scripted_clock.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

constexpr int64_t ms = 1'000'000;
constexpr int32_t Unit40ms = 320;
constexpr int64_t UnitNs = 40 * ms;
constexpr int Rate = 48000;
// What the output has not yet rendered when an event is made.
constexpr int64_t Latency = 100 * ms;
constexpr int64_t LateLimit = Latency - 1 * ms;

int64_t now = 0;  // the scripted time

struct Handed {
    ToneEventKind kind;
    int64_t stamp_ns;
    int64_t handed_ns;  // when it was given to the output
};

// The sound output's own thread, run up to the time of each event before the
// event arrives: what it rendered by then can no longer change.
class RenderingSound final : public SoundOutput {
public:
    RenderingSound() : renderer_(Rate, WaveShape::square, 8, Latency) { renderer_.anchor(0); }
    void on(int64_t at_ns) override { hand_over(ToneEventKind::on, at_ns); }
    void off(int64_t at_ns) override { hand_over(ToneEventKind::off, at_ns); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override {
        render_until(now);
        renderer_.post(ToneEventKind::divisor, divisor, at_ns);
    }
    int64_t late_limit_ns() const override { return LateLimit; }
    void hold() noexcept override { renderer_.hold(now, true); }
    void cut(int64_t from_ns) noexcept override { renderer_.cut(from_ns); }

    void render_until(int64_t at_ns) {
        const auto end = static_cast<std::size_t>(at_ns * Rate / 1'000'000'000);
        int16_t buffer[480];
        while (samples.size() < end) {
            const std::size_t count = std::min<std::size_t>(480, end - samples.size());
            renderer_.render(buffer, count);
            samples.insert(samples.end(), buffer, buffer + count);
        }
    }
    int64_t late_edges() const { return renderer_.late_edges(); }

    std::vector<Handed> handed;
    std::vector<int16_t> samples;

private:
    void hand_over(ToneEventKind kind, int64_t at_ns) {
        render_until(now);
        handed.push_back({kind, at_ns, now});
        renderer_.post(kind, 0, at_ns);
    }
    ToneRenderer renderer_;
};

struct Written {
    uint8_t byte;
    int64_t at_ns;
};

class RecordingKeying final : public KeyingOutput {
public:
    explicit RecordingKeying(std::vector<Written>& writes) : writes_(writes) {}
    void write(uint8_t byte) override { writes_.push_back({byte, now}); }

private:
    std::vector<Written>& writes_;
};

// No learner: nothing is typed.
class QuietConsole final : public ConsoleBackend {
public:
    void write(std::string_view) override {}
    bool key_waiting(bool) override { return false; }
    int read_key() override { throw 0; }
    std::string read_line(std::size_t) override { throw 0; }
    [[noreturn]] void end_program() override { throw 0; }
};

struct Sending {
    std::vector<Handed> handed;
    std::vector<int16_t> samples;
    std::vector<Written> keying;
    std::vector<int64_t> sleeps;  // when each wait's sleep was meant to end
    int64_t late_edges = 0;
};

// "PARIS" as the sender sends it (two units, the character, a look at the
// keyboard), on the seam; `meanwhile` runs during each sleep (see
// ScriptedClock); `keyed`: printer keying on.
Sending send_paris(bool keyed, std::function<void(std::size_t, int64_t)> meanwhile = nullptr) {
    now = 1'000 * ms;
    auto scripted = std::make_unique<testing::ScriptedClock>(now);
    testing::ScriptedClock* machine = scripted.get();
    machine->during_sleep = std::move(meanwhile);
    auto sound = std::make_unique<RenderingSound>();
    RenderingSound* rendering = sound.get();
    Sending sending;
    install_console(std::make_unique<QuietConsole>());
    install_clock(std::make_unique<PacedClock>(std::move(scripted)));
    install_sound(std::move(sound));
    install_keying(std::make_unique<RecordingKeying>(sending.keying));
    key_waiting();  // a fresh schedule, as after the learner's answer
    key_waiting();
    for (const char* code : {".--.", ".-", ".-.", "..", "..."}) {
        delay_loops(Unit40ms);
        delay_loops(Unit40ms);
        for (const char* element = code; *element != '\0'; ++element) {
            delay_loops(Unit40ms);
            beeper_on();
            if (keyed) printer_data_write(0xFF);
            for (int unit = 0; unit < (*element == '-' ? 3 : 1); ++unit) delay_loops(Unit40ms);
            beeper_off();
            if (keyed) printer_data_write(0x00);
        }
        key_waiting();
    }
    rendering->render_until(now + Latency + 50 * ms);
    sending.handed = rendering->handed;
    sending.samples = rendering->samples;
    sending.sleeps = machine->sleeps;
    sending.late_edges = rendering->late_edges();
    install_sound(nullptr);
    install_keying(nullptr);
    install_clock(nullptr);
    install_console(nullptr);
    return sending;
}

std::vector<int64_t> stamps(const Sending& sending) {
    std::vector<int64_t> result;
    for (const Handed& event : sending.handed) result.push_back(event.stamp_ns);
    return result;
}

// The marks' lengths in units (rounded), in order.
std::vector<int64_t> mark_units(const std::vector<int16_t>& samples) {
    std::vector<int64_t> units;
    for (const auto& mark : testing::find_marks(samples))
        units.push_back((mark.length * 1'000'000'000 / Rate + UnitNs / 2) / UnitNs);
    return units;
}

const std::vector<int64_t> Paris = {1, 3, 3, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1};

// The same sound: the same samples, and silence where one went on longer.
::testing::AssertionResult same_sound(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int16_t left = i < a.size() ? a[i] : 0;
        const int16_t right = i < b.size() ? b[i] : 0;
        if (left != right)
            return ::testing::AssertionFailure() << "sample " << i << ": " << left << " against " << right
                                                 << " (" << common << " in common)";
    }
    return ::testing::AssertionSuccess();
}

// A wake-up late by stall_ns.
auto late_by(int64_t stall_ns) {
    return [stall_ns](std::size_t, int64_t until_ns) { now = until_ns + stall_ns; };
}

}  // namespace

// Keying off: the edges of a character go to the output before its first
// one sounds, so a wake-up late by less than the three units before the next
// character and the output's late limit changes no stamp and no sample.
TEST(ScheduleAhead, WakeUpsLateByLessThanTheOutputHoldsChangeNothingHeard) {
    const Sending steady = send_paris(false);
    ASSERT_EQ(steady.handed.size(), 28u);
    ASSERT_EQ(mark_units(steady.samples), Paris);
    // Each character's edges were handed over before the first of them sounds.
    for (const Handed& event : steady.handed) EXPECT_LE(event.handed_ns, event.stamp_ns);
    for (const int64_t stall : {30 * ms, 110 * ms, 3 * UnitNs + LateLimit - 5 * ms}) {
        SCOPED_TRACE(stall);
        const Sending stalled = send_paris(false, late_by(stall));
        EXPECT_EQ(stamps(stalled), stamps(steady));
        EXPECT_TRUE(same_sound(stalled.samples, steady.samples));
        EXPECT_EQ(stalled.late_edges, 0);
    }
}

// Beyond that the character after the stall starts when the program comes
// back: no element is shortened or lengthened, only the gap before it grows.
TEST(ScheduleAhead, AStallBeyondWhatTheOutputHoldsDelaysTheNextCharacterWhole) {
    const Sending stalled = send_paris(false, [](std::size_t sleep, int64_t until_ns) {
        if (sleep == 0) now = until_ns + 300 * ms;  // the wait at the end of the P
    });
    EXPECT_EQ(mark_units(stalled.samples), Paris);
    ASSERT_EQ(stalled.handed.size(), 28u);
    const Handed& first_of_a = stalled.handed[8];
    EXPECT_EQ(first_of_a.stamp_ns, first_of_a.handed_ns);  // made as the program came back
    EXPECT_NEAR(static_cast<double>(first_of_a.stamp_ns - stalled.handed[7].stamp_ns), 300.0 * ms, MaxSpinNs);
    EXPECT_EQ(stalled.late_edges, 0);
}

// Keying on: the line is written when its time has come, late by the stall
// and never early; the sound, handed over ahead of it, does not move.
TEST(ScheduleAhead, TheKeyingLineIsWrittenAtItsTimeAndTheSoundHoldsThroughItsStalls) {
    const Sending steady = send_paris(true);
    ASSERT_EQ(steady.keying.size(), 28u);
    for (std::size_t i = 0; i < steady.keying.size(); ++i) {
        EXPECT_EQ(steady.keying[i].byte, i % 2 == 0 ? 0xFF : 0x00);
        EXPECT_GE(steady.keying[i].at_ns, steady.handed[i].stamp_ns);
        EXPECT_LT(steady.keying[i].at_ns, steady.handed[i].stamp_ns + 10'000);
    }
    const Sending stalled = send_paris(true, [](std::size_t sleep, int64_t until_ns) {
        if (sleep % 3 == 0) now = until_ns + 60 * ms;
    });
    EXPECT_EQ(stamps(stalled), stamps(steady));
    EXPECT_TRUE(same_sound(stalled.samples, steady.samples));
    ASSERT_EQ(stalled.keying.size(), steady.keying.size());
    int late = 0;
    for (std::size_t i = 0; i < stalled.keying.size(); ++i) {
        const int64_t behind = stalled.keying[i].at_ns - stalled.handed[i].stamp_ns;
        EXPECT_GE(behind, 0);
        EXPECT_LT(behind, 60 * ms + 10'000);
        late += behind > 10 * ms;
    }
    EXPECT_GE(late, 9);
}

// A stop (SIGSTOP, which no handler sees) while the program waits to key the
// line down: the tone handed over for that time is taken back and sounds as
// the line goes up, after the continue; nothing sounds while it stood still.
TEST(ScheduleAhead, AfterAStopTheToneFollowsTheKeyingLine) {
    const Sending stopped = send_paris(true, [](std::size_t sleep, int64_t until_ns) {
        if (sleep != 8) return;  // the wait before the A's first key-down
        now = until_ns + 400 * ms;
        count_continue();  // as the handler of SIGCONT does
    });
    EXPECT_EQ(mark_units(stopped.samples), Paris);
    const auto marks = testing::find_marks(stopped.samples);
    std::vector<int64_t> downs;
    for (const Written& write : stopped.keying)
        if (write.byte == 0xFF) downs.push_back(write.at_ns);
    ASSERT_EQ(marks.size(), downs.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
        EXPECT_NEAR(static_cast<double>(marks[i].start) * 1e9 / Rate, static_cast<double>(downs[i] + Latency),
                    1e9 / Rate)
            << "mark " << i;
    EXPECT_EQ(stopped.late_edges, 0);
}

// Ctrl-Z (a hold) in the middle of a character handed over ahead: it is cut
// there, nothing of its rest sounds after the continue, and the next
// character sounds in full.
TEST(ScheduleAhead, ACtrlZInTheMiddleOfACharacterTakesBackItsRest) {
    int64_t held_at = 0;
    const Sending held = send_paris(false, [&held_at](std::size_t sleep, int64_t until_ns) {
        if (sleep != 0) return;  // the wait to the end of the P
        now = held_at = until_ns - 120 * ms;  // in its second dash
        hold_outputs();
        now += 2'000 * ms;
        count_continue();
        release_outputs();
    });
    const auto marks = testing::find_marks(held.samples);
    ASSERT_EQ(marks.size(), 13u);  // .-- of the P, cut, then ARIS whole
    EXPECT_EQ(marks[2].start + marks[2].length, (held_at + Latency) * Rate / 1'000'000'000);
    std::vector<int64_t> rest = mark_units(held.samples);
    rest.erase(rest.begin(), rest.begin() + 3);
    EXPECT_EQ(rest, std::vector<int64_t>(Paris.begin() + 4, Paris.end()));
    EXPECT_EQ(held.late_edges, 0);
}

}  // namespace taprix
