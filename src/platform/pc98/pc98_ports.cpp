/*
 * Sets the beeper's pitch and reads the clock family through port accesses, and records writes in
 * call order.
 */
#include "platform/pc98/pc98_ports.h"

namespace taprix {

void Pc98Beeper::set_divisor(uint16_t divisor, int64_t) {
    // The control word must come first: it makes the counter take the low byte, then the high;
    // 0x04D2 goes out as D2, 04.
    ports_.outp(BeeperCounterControl, CounterOneSquareWave);
    ports_.outp(BeeperCounterData, static_cast<uint8_t>(divisor & 0xFF));
    ports_.outp(BeeperCounterData, static_cast<uint8_t>(divisor >> 8));
}

int pc98_clock_family(PortIo& ports) { return (ports.inp(SystemPortB) & 0x20) != 0 ? 8 : 10; }

void PortRecorder::outp(uint16_t port, uint8_t value) noexcept {
    try {
        writes_.push_back({port, value});
    } catch (...) {
        // a recorder out of memory only loses the record
    }
}

uint8_t PortRecorder::inp(uint16_t port) noexcept {
    // Looked up with find, since operator[] would insert an entry and could throw inside noexcept.
    const auto found = inputs_.find(port);
    return found == inputs_.end() ? 0 : found->second;
}

}  // namespace taprix
