// When each sample of an output plays, on the monotonic clock. A file's
// samples play at the nominal rate from its start; a device's follow its own
// clock, which the device's back end measures now and then (when the next
// sample will play) and which runs a little fast or slow and wanders. The
// clock is anchored to one measurement, fits a line (phase and rate) to the
// next ones until both are known well, then follows the device with a loop
// that averages the measurements' noise, so that noise never moves an edge
// while drift is followed.
#pragma once

#include <atomic>
#include <cstdint>

namespace taprix {

// Least-squares line through (x, y) points, kept as running sums.
struct LineFit {
    double count = 0, sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0, sum_yy = 0;
    void add(double x, double y) noexcept;
    double slope() const noexcept;   // 0 while every x is the same
    double offset() const noexcept;  // y at x = 0
    double spread() const noexcept;  // Σ(x - mean)²
    double residual_variance() const noexcept;  // about the fitted line
};

class SampleClock {
public:
    explicit SampleClock(int sample_rate) : sample_rate_(sample_rate) {}

    // ---- the thread that renders ----
    // `sample` plays at play_ns (monotonic). Resets the mapping and starts
    // fitting a line (phase and rate) to what follow() sees.
    void anchor(int64_t sample, int64_t play_ns) noexcept;
    // A fresh measurement: `sample` plays at play_ns. After an anchor a line
    // through the measurements gives the mapping's phase and rate until both
    // are known well (at most 2 s; a rate known less well stays nominal), so
    // that the device's rate is followed from the first tone on. Then a loop
    // (phase and rate) follows the device clock's drift: fast (a 1 s time
    // constant) while the measurements are clean, slow (10 s) while they are
    // noisy, so measurement noise never moves an edge. When 8 measurements in
    // a row lie beyond the noise on one side, the device's timeline has moved
    // and the phase moves with it at once; when they lie so far off that the
    // device stalled or skipped, the mapping re-anchors (at once while
    // settling).
    void follow(int64_t sample, int64_t play_ns) noexcept;
    // Monotonic time at which a sample plays.
    double play_time_of(int64_t sample) const noexcept;
    // The sample that plays at time_ns.
    int64_t sample_at(int64_t time_ns) const noexcept;

    // ---- any thread ----
    // The mapping has settled since the last anchor.
    bool settled() const noexcept { return settled_.load(std::memory_order_acquire); }
    // How much longer a device sample lasts than a nominal one, in ppm, as followed.
    double rate_ppm() const noexcept { return rate_ppm_.load(std::memory_order_relaxed); }

private:
    void settle(int64_t sample, int64_t play_ns) noexcept;
    void rebase(int64_t sample) noexcept;
    double loop_time_constant_s(double period_s) const noexcept;

    const int sample_rate_;
    std::atomic<bool> settled_{false};
    std::atomic<double> rate_ppm_{0};
    // The thread that renders.
    int64_t anchor_sample_ = 0;
    double anchor_ns_ = 0;       // play time of anchor_sample_
    double rate_error_ = 0;      // how much longer a device sample lasts than a nominal one
    int64_t base_sample_ = 0;    // the anchor's sample and play time, for the fit
    double base_ns_ = 0;
    LineFit fit_;
    bool fitting_ = false;
    int far_off_count_ = 0;
    int64_t last_follow_sample_ = 0;
    double noise_variance_ = 0;  // of the measurements about the mapping, ns²
    double last_error_ = 0;      // of the last measurement against the mapping
    int stepped_count_ = 0;      // measurements in a row beyond the outlier bound, on one side
};

}  // namespace taprix
