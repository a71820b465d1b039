/*
 * Drives the beeper and the printer lines from one pair of calls, each output under its own
 * setting, read at every edge.
 */
#include "engine/key_output.h"

#include "core/records.h"
#include "platform/platform.h"

namespace taprix {

void key_down() {
    if (settings.tone_hz > 0) beeper_on();
    if (settings.printer_keying == 1) printer_data_write(0xFF);
}

void key_up() {
    if (settings.tone_hz > 0) beeper_off();
    if (settings.printer_keying == 1) printer_data_write(0x00);
}

// A divisor above 65535 wraps to its low 16 bits: 70000 gives low 112 and high 273 % 256 = 17, so
// 4464.
uint16_t tone_divisor(int16_t hz) {
    if (hz < 1) hz = 1;  // never called so; guards the division
    const int32_t clock = timer_clock_hz(clock_family());
    const int32_t divisor = clock / hz;
    const int32_t low = divisor - (divisor / 256) * 256;
    const int32_t high = (divisor / 256) % 256;
    return static_cast<uint16_t>((high << 8) | low);
}

void set_tone(int16_t hz) { beeper_set_divisor(tone_divisor(hz)); }

}  // namespace taprix
