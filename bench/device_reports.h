// The floor under the sound device's timing on ALSA: a stream opened as the
// program opens its own where no sound server runs (PortAudio, ALSA's default
// device, 48000 Hz mono, 512 frames a buffer; here through ALSA's pulse
// plugin, which is why the program talks to a server directly) records at every buffer when the device says the buffer will play,
// and the sink's own clock (sink_clock.h) says when it did. The reports are
// then fed through the program's renderer, as its audio callback feeds them,
// to show how far its mapping lies from the reports and from the sink.
#pragma once

#include <string>
#include <vector>

namespace taprix::bench {

struct ReportWindow {
    double from_s = 0;  // after the stream started
    double to_s = 0;
    int count = 0;
    // RMS over the window, its mean taken out (as the offset of a sounding is).
    double reports_ns = 0;   // the device's reports against the sink's clock
    double renderer_ns = 0;  // the renderer's mapping against the sink's clock
    double renderer_against_reports_ns = 0;
};

struct ReportCheck {
    std::string problem;  // empty when measured
    double settled_after_s = 0;  // the renderer's mapping settled this long after the stream started
    double sink_rate_ppm = 0;
    int underruns = 0;  // the renderer starts afresh after each, as the program's device output does
    std::vector<ReportWindow> windows;
};

ReportCheck check_device_reports(const std::string& server, double seconds);

}  // namespace taprix::bench
