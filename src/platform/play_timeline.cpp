#include "platform/play_timeline.h"

#include <algorithm>
#include <cmath>

#include "platform/sample_clock.h"

namespace taprix {

namespace {

// An answer this far above the line (or the scatter, if more) was stamped
// late: left out of the next fit.
constexpr double late_answer_ns = 5'000.0;
constexpr int fit_rounds = 4;

}  // namespace

void PlayTimeline::add(int64_t frame, double play_ns) noexcept {
    answers_[next_] = Answer{frame, play_ns};
    next_ = (next_ + 1) % MaxAnswers;
    count_ = std::min(count_ + 1, MaxAnswers);
}

bool PlayTimeline::play_time(int64_t frame, double& play_ns) const noexcept {
    if (count_ < MinAnswers) return false;
    // Relative to the newest answer and to the nominal rate, so that the sums
    // hold microseconds, not the whole monotonic time.
    const Answer& newest = answers_[(next_ + MaxAnswers - 1) % MaxAnswers];
    const double frame_ns = 1e9 / sample_rate_;
    std::array<double, MaxAnswers> xs{}, ys{};  // seconds of frames; ns off the nominal line
    std::array<bool, MaxAnswers> used{};
    for (std::size_t i = 0; i < count_; ++i) {
        const Answer& answer = answers_[(next_ + MaxAnswers - count_ + i) % MaxAnswers];
        xs[i] = static_cast<double>(answer.frame - newest.frame) / sample_rate_;
        ys[i] = answer.play_ns - newest.play_ns - static_cast<double>(answer.frame - newest.frame) * frame_ns;
        used[i] = true;
    }
    LineFit fit;
    for (int round = 0; round < fit_rounds; ++round) {
        fit = LineFit{};
        for (std::size_t i = 0; i < count_; ++i)
            if (used[i]) fit.add(xs[i], ys[i]);
        if (fit.count < 2) return false;
        if (round == fit_rounds - 1) break;
        // (All answers may name one frame, a sink taking large blocks: no rate, only the time.)
        const double offset = fit.offset(), slope = fit.slope();
        const auto residual = [&](std::size_t i) { return ys[i] - offset - slope * xs[i]; };
        double squares = 0;
        for (std::size_t i = 0; i < count_; ++i)
            if (used[i]) squares += residual(i) * residual(i);
        // The sink's clock is the lower edge of the answers: those above the
        // scatter go, as long as enough remain for a line.
        const double limit = std::max(late_answer_ns, std::sqrt(squares / fit.count));
        std::array<bool, MaxAnswers> kept = used;
        double left = fit.count;
        for (std::size_t i = 0; i < count_; ++i)
            if (used[i] && residual(i) > limit) {
                kept[i] = false;
                left -= 1;
            }
        if (left < MinAnswers) break;
        used = kept;
    }
    const double x = static_cast<double>(frame - newest.frame) / sample_rate_;
    play_ns = newest.play_ns + static_cast<double>(frame - newest.frame) * frame_ns + fit.offset() + fit.slope() * x;
    return true;
}

}  // namespace taprix
