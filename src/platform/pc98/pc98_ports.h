// The PC-9801 realisation of the beeper, the printer data lines and the clock
// family: port writes through an outp/inp pair and nothing else, so that a DOS
// build supplies only those two. On this machine the pair is a recorder.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/backend.h"

namespace taprix {

class PortIo {
public:
    virtual ~PortIo() = default;
    // Async-signal-safe in every realisation: the emergency paths write ports too.
    virtual void outp(uint16_t port, uint8_t value) noexcept = 0;
    virtual uint8_t inp(uint16_t port) noexcept = 0;
};

// The ports of the machine's 8255 system port, 8253 counter 1 and printer.
constexpr uint16_t SystemPortControl = 0x37;  // bit set/reset of port C; bit 3 gates the beeper
constexpr uint16_t BeeperCounterControl = 0x3FDF;
constexpr uint16_t BeeperCounterData = 0x3FDB;
constexpr uint16_t PrinterData = 0x40;
constexpr uint16_t SystemPortB = 0x42;  // bit 5: which timer clock drives the counter

constexpr uint8_t BeeperOnCommand = 0x06;   // clears port C bit 3: sounds
constexpr uint8_t BeeperOffCommand = 0x07;  // sets port C bit 3: silent
constexpr uint8_t CounterOneSquareWave = 0x76;  // counter 1, low then high byte, mode 3, binary

class Pc98Beeper final : public SoundOutput {
public:
    explicit Pc98Beeper(PortIo& ports) : ports_(ports) {}
    // The port acts at once: the call is made when its time has come.
    void on(int64_t) override { ports_.outp(SystemPortControl, BeeperOnCommand); }
    void off(int64_t) override { ports_.outp(SystemPortControl, BeeperOffCommand); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override;
    void close() override { off(0); }
    void emergency_silence() noexcept override { ports_.outp(SystemPortControl, BeeperOffCommand); }

private:
    PortIo& ports_;
};

class Pc98Printer final : public KeyingOutput {
public:
    explicit Pc98Printer(PortIo& ports) : ports_(ports) {}
    void write(uint8_t byte) override { ports_.outp(PrinterData, byte); }
    void close() override { write(0); }
    void emergency_zero() noexcept override { ports_.outp(PrinterData, 0); }

private:
    PortIo& ports_;
};

// 8 when bit 5 of the system port B is set, else 10.
int pc98_clock_family(PortIo& ports);

// Records every port write; reads give the value set for the port (0 otherwise).
class PortRecorder final : public PortIo {
public:
    struct Write {
        uint16_t port;
        uint8_t value;
        bool operator==(const Write&) const = default;
    };
    void outp(uint16_t port, uint8_t value) noexcept override;
    uint8_t inp(uint16_t port) noexcept override;
    void set_input(uint16_t port, uint8_t value) { inputs_[port] = value; }
    const std::vector<Write>& writes() const { return writes_; }
    void clear() { writes_.clear(); }

private:
    std::vector<Write> writes_;
    std::map<uint16_t, uint8_t> inputs_;
};

}  // namespace taprix
