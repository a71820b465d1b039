// The back ends behind platform.h. One console back end (the real terminal or
// the tests' fake), one clock, one sound output and one keying output are
// installed at a time; the free functions of platform.h forward to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace taprix {

// The beeper's sound: a square like the original's, or a sine with a shaped
// rise and fall.
enum class WaveShape { square, sine };

// The sine's rise and fall when TAPRIX_WAVE=sine names no time, and the times
// sine:MS may name.
inline constexpr int64_t DefaultRampNs = 5'000'000;
inline constexpr int64_t ShortestRampNs = 1'000'000;
inline constexpr int64_t LongestRampNs = 10'000'000;

// How the tone sounds (TAPRIX_WAVE, TAPRIX_NOISE, TAPRIX_FADING): in the sound only, never
// in the keying line or the times of the edges.
struct ToneStyle {
    WaveShape shape = WaveShape::square;
    // The sine's raised-cosine rise and fall, from silence to full, centred
    // on the edge.
    int64_t ramp_ns = DefaultRampNs;
    // Band-limited noise around the tone at this signal-to-noise ratio (dB,
    // in the bandwidth of tone_noise.h); none when not set.
    bool noise = false;
    double snr_db = 0;
    // Slow fading of the tone over about this many seconds; none when not set.
    bool fading = false;
    double fading_s = 0;

    ToneStyle() = default;
    // A shape alone: the default rise and fall, no noise.
    ToneStyle(WaveShape wave) : shape(wave) {}
};

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Already-formatted bytes of the program (UTF-8, escape sequences included).
    virtual void write(std::string_view text) = 0;
    // `idle`: polled back to back with nothing else done since the last poll
    // (a timed wait at a prompt), so the poll may give the processor back for
    // a while; otherwise (inside a sending) it must not add any delay.
    virtual bool key_waiting(bool idle) = 0;
    virtual int read_key() = 0;
    virtual std::string read_line(std::size_t capacity) = 0;
    // Restores the terminal and ends the process with status 0 (the fake throws).
    [[noreturn]] virtual void end_program() = 0;
    // Called while the program is busy (inside the delay loop): takes the
    // input that has arrived into the console's own queue, so that a terminal
    // never fills up and Ctrl-C always reaches the program. Never waits.
    virtual void take_input() {}
};

// The engine's clock: the delay loop, the seconds clock, and the schedule that
// the events made while a sending runs are placed on. The seam calls
// keep_schedule() before every other call but delay_loops() and the
// beeper's event_time_ns(), so that no other call finds a wait still owed.
class ClockBackend {
public:
    virtual ~ClockBackend() = default;
    virtual int32_t seconds() = 0;  // the system clock in whole seconds
    // Waits unit_count x 1000 iterations of the delay loop (none for 0 or
    // less). A paced clock ends the wait at a deadline, the previous one plus
    // this wait's length, so that time spent between the waits lengthens
    // nothing; it owes the wait until keep_schedule().
    virtual void delay_loops(int32_t unit_count) = 0;
    // Waits until the last deadline has come. Called before anything the
    // learner, a device or the seconds clock can tell: the waits of a dash
    // or a gap are then one sleep, and only its end needs to be exact. A
    // stop (Ctrl-Z) seen since starts the schedule afresh.
    virtual void keep_schedule() {}
    // The program waited for the learner: the next wait starts from now.
    virtual void restart_schedule() = 0;
    // Waits duration_ns and starts the schedule afresh (a message held on the screen).
    virtual void pause(int64_t duration_ns) = 0;
    // How often the program has been stopped (Ctrl-Z, SIGSTOP) and continued so
    // far: a measurement that spans a stop is no measurement.
    virtual int32_t stop_count();
    // Monotonic time (ns) at which an event made now is meant to happen,
    // whether or not its wait has been kept yet: the deadline of the last
    // wait while the schedule runs, else now. When that deadline is more
    // than `late_limit_ns` past (the output could no longer place the event
    // at its time), the event is made now and the schedule goes on from it,
    // so that no element is shortened to catch up.
    virtual int64_t event_time_ns(int64_t late_limit_ns) = 0;
    // How long one count of delay_loops lasts, in ns, where the clock paces
    // it; 0 where it does not know (the processor's own loop).
    virtual int64_t count_ns() const { return 0; }
    // The wall clock in the local time zone (the system's by default).
    virtual LocalTime local_time();
};

// The beeper: a tone at timer clock / divisor Hz while on. Each change carries
// the monotonic time (ns) at which it is meant to happen, and comes as soon as
// the program knows it, before that time within a sending; an output that
// renders ahead places it at the sample of that time.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual void on(int64_t at_ns) = 0;
    virtual void off(int64_t at_ns) = 0;
    virtual void set_divisor(uint16_t divisor, int64_t at_ns) = 0;
    // How far in the past an event may be stamped and still be placed at its
    // own sample (0: the output places nothing ahead, as a silent one).
    virtual int64_t late_limit_ns() const { return 0; }
    // How long after its stamp a change is heard from the device (0 where it
    // is not heard as it is made).
    virtual int64_t heard_delay_ns() const { return 0; }
    // Orderly close at the end of the program: the tone stops, files are
    // completed. Must be safe to call more than once.
    virtual void close() {}
    // From a signal handler: only async-signal-safe work; leaves the output silent.
    virtual void emergency_silence() noexcept {}
    // The program is about to stop (Ctrl-Z): silent now, and nothing commanded
    // before the stop may sound after it; the next on after release() sounds.
    // Async-signal-safe. An output whose silence is not for good needs no more.
    virtual void hold() noexcept { emergency_silence(); }
    // The ons given so far for from_ns or later never sound: events come
    // ahead of their time, and a stop or the end takes back those meant for
    // after it. Async-signal-safe.
    virtual void cut(int64_t /*from_ns*/) noexcept {}
    // The program was continued after hold(). Async-signal-safe.
    virtual void release() noexcept {}
    // The program waits for the learner: a line to show once about the
    // output (its device was lost, or could not be opened after all), or
    // nothing.
    virtual std::string recover() { return {}; }
    // The output is still starting beside the program (a sound device that
    // answered and settles): a sounding waits for it first.
    virtual bool starting() const { return false; }
    // Waits until it can sound or has given up, for a bounded time.
    virtual void wait_until_started() {}
};

// The printer data lines: eight lines that hold the last byte written.
class KeyingOutput {
public:
    virtual ~KeyingOutput() = default;
    virtual void write(uint8_t byte) = 0;
    // Orderly close: the lines go to 0 and the device is released. Safe to repeat.
    virtual void close() {}
    // From a signal handler: only async-signal-safe work; sets the lines to 0.
    virtual void emergency_zero() noexcept {}
    // The program is about to stop (Ctrl-Z): the lines go to 0 and stay there
    // until the next write after the continue. Async-signal-safe.
    virtual void hold() noexcept { emergency_zero(); }
};

// Install a back end; the previous one is closed and released. Passing nullptr
// installs the silent / unconnected stand-in.
void install_console(std::unique_ptr<ConsoleBackend> console);
void install_clock(std::unique_ptr<ClockBackend> clock);
void install_sound(std::unique_ptr<SoundOutput> sound);
void install_keying(std::unique_ptr<KeyingOutput> keying);
void set_clock_family(int family);  // 8 or 10
void set_sending_spacing(Spacing spacing);
void set_practice_record_file(std::string name);  // "" turns the record off

// Tone off, keying line 0, both outputs closed: the common part of every end.
void close_outputs();
// A line about the outputs that the screen clear after it would hide: shown
// again after the program's last words when it ends normally.
void repeat_at_end(std::string line);
// The line start_notice() gives (set once at start-up; "" for none).
void set_start_notice(std::string line);
// The same from a signal handler (async-signal-safe).
void emergency_outputs_off() noexcept;
// Around a stop (Ctrl-Z and the continue), from the signal handlers
// (async-signal-safe): silent and lines at 0 while stopped, sounding again at
// the next key-down after it; the continue is counted for stop_count().
void hold_outputs() noexcept;
void release_outputs() noexcept;
void count_continue() noexcept;

}  // namespace taprix
