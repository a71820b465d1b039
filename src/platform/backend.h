// The back ends behind platform.h. One console back end (the real terminal or
// the tests' fake), one sound output and one keying output are installed at a
// time; the free functions of platform.h forward to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace taprix {

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Already-formatted bytes of the program (UTF-8, escape sequences included).
    virtual void write(std::string_view text) = 0;
    virtual bool key_waiting() = 0;
    virtual int read_key() = 0;
    virtual std::string read_line(std::size_t capacity) = 0;
    virtual int32_t time() = 0;
    virtual void unit_waited(int32_t unit_count) = 0;
    // Called by any operation other than key_waiting and time, so that the
    // console can tell a back-to-back poll (may yield the processor) from a
    // poll made inside a sending (must not add delay).
    virtual void activity() {}
    // Restores the terminal and ends the process with status 0 (the fake throws).
    [[noreturn]] virtual void end_program() = 0;
};

// The beeper: a tone at timer clock / divisor Hz while on.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual void on() = 0;
    virtual void off() = 0;
    virtual void set_divisor(uint16_t divisor) = 0;
    // Orderly close at the end of the program: the tone stops, files are
    // completed. Must be safe to call more than once.
    virtual void close() {}
    // From a signal handler: only async-signal-safe work; leaves the output silent.
    virtual void emergency_silence() noexcept {}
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
};

// Install a back end; the previous one is closed and released. Passing nullptr
// installs the silent / unconnected stand-in.
void install_console(std::unique_ptr<ConsoleBackend> console);
void install_sound(std::unique_ptr<SoundOutput> sound);
void install_keying(std::unique_ptr<KeyingOutput> keying);
void set_clock_family(int family);  // 8 or 10

ConsoleBackend* installed_console();
SoundOutput* installed_sound();
KeyingOutput* installed_keying();

// Tone off, keying line 0, both outputs closed: the common part of every end.
void close_outputs();
// The same from a signal handler (async-signal-safe).
void emergency_outputs_off() noexcept;

}  // namespace taprix
