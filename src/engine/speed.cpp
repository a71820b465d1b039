#include "engine/speed.h"

#include <cstdio>
#include <limits>
#include <string>

#include "core/record_writer.h"
#include "core/records.h"
#include "engine/sender.h"
#include "platform/platform.h"

namespace taprix {

int32_t calibrate_speed() {
    print_text("Wait a moment, please.\n");
    // 32-bit trial counts: a fast processor passes 32767 loops per unit long
    // before a trial lasts 8 seconds.
    settings.unit_count = 100;
    int32_t t0 = 0;
    int32_t t1 = 0;
    bool stopped = false;
    do {
        // A trial during which the program was stopped (Ctrl-Z) measured the
        // stop: it is run again with the same count.
        if (!stopped) {
            const double next = static_cast<double>(settings.unit_count) * 1.5;
            settings.unit_count = next >= std::numeric_limits<int32_t>::max()
                                      ? std::numeric_limits<int32_t>::max()
                                      : static_cast<int32_t>(next);
        }
        const int32_t stops = stop_count();
        t0 = time();
        send_text(CalibrationText);
        t1 = time();
        stopped = stop_count() != stops;
    } while (stopped || t1 - t0 < 8);
    const double result = static_cast<double>(settings.unit_count) * 3000.0 / (t1 - t0);
    return result >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(result);
}

void derive_unit_count() {
    if (settings.speed_cpm == 0) {
        settings.unit_count = 0;  // never divide by zero; load_settings keeps speed_cpm above 0
        return;
    }
    // In 64 bits: a hand-edited file may pair the lowest calibration with a speed of -1,
    // whose 32-bit quotient does not exist; the low 32 bits are kept as the rule says.
    const int64_t quotient = int64_t{settings.calibration} / settings.speed_cpm;
    settings.unit_count = static_cast<int32_t>(static_cast<uint32_t>(quotient));
}

void send_and_report_speed(std::string_view text, int16_t count) {
    const int32_t stops = stop_count();
    const int32_t t0 = time();
    mark_sounding_start();
    send_text(text);
    mark_sounding_end();
    const int32_t t1 = time();
    const std::string shown(text.substr(0, text.find('\0')));
    RecordItem* item = record_item();
    if (item) {
        item->text = shown;
        item->characters = count;
        item->stopped = last_sending_stopped();
    }
    print_format("\n\n[ %s ]", shown.c_str());
    const double elapsed = static_cast<double>(t1 - t0);
    // Stopped (Ctrl-Z) while it sounded: the time holds the stop, so no speed.
    if (elapsed == 0 || stop_count() != stops) return;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%4.2f", count / elapsed * 60.0);
    if (item) item->speed = speed;
    print_format("\n  Speed = %s  Time = %4.2f\n", speed, elapsed);
}

}  // namespace taprix
