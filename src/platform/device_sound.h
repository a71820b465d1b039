// What the sound device back end chose and saw, for reports and benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backend.h"

namespace taprix {

struct DeviceSoundReport {
    std::string device_name;  // the route ("server sink …", "ALSA …") and the device
    int sample_rate = 0;
    int frames_per_buffer = 0;
    int64_t latency_ns = 0;        // stamp to sound, chosen at open
    int64_t max_ahead_ns = 0;      // largest render-ahead seen: how early a buffer is filled
    int64_t underflows = 0;        // reported by the device; each one re-anchors
    int64_t late_edges = 0;        // edges whose sample had already been rendered
    int64_t dropped_events = 0;    // events lost to a full queue (state still applied)
    double sample_period_ppm = 0;  // how much longer a device sample lasts than nominal, as followed
    int64_t callbacks = 0;
    double callback_cpu_s = 0;     // processor time spent in the audio callback
    double running_s = 0;          // time since the stream started
};

// False when sound is not the device back end.
bool device_sound_report(const SoundOutput* sound, DeviceSoundReport& report);

}  // namespace taprix
