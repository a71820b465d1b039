/*
 * Turns text into Morse lengths, keys a sound output along them in real time, and measures a
 * recording against the moments of the calls. The lengths from morse_pattern() drive
 * key_pattern(), and its stamps go to compare_edges() with the recorded marks, two stamps for each
 * mark.
 */
#include "support/timed_keying.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "engine/morse_table.h"
#include "platform/tone_renderer.h"

namespace taprix::testing {

// Each mark brings a gap of 1, and the last gap of a letter is widened to 3. "E T" grows from 1,3
// to 1,7 at the blank and to 1,7,3,3 with the T; dropping the last gap gives 1,7,3.
std::vector<int> morse_pattern(std::string_view text) {
    std::vector<int> units;
    for (const char c : text) {
        if (c == ' ') {
            if (!units.empty()) units.back() += 4;  // 3 after the letter, 7 in all
            continue;
        }
        const int row = morse_row(c);
        if (row < 0) continue;
        for (const int16_t element : MorseTable[row]) {
            if (element == element_end) break;
            units.push_back(element == element_dot ? 1 : 3);
            units.push_back(1);
        }
        units.back() = 3;
    }
    if (!units.empty()) units.pop_back();  // nothing after the last key-up
    return units;
}

std::vector<double> key_pattern(SoundOutput& sound, const std::vector<int>& units, int64_t unit_ns, int64_t start_ns) {
    std::vector<double> stamps;
    int64_t edge = start_ns;
    sound.off(monotonic_ns());  // the first call pays for loading its code; not inside the pattern
    // There is one edge more than there are lengths; an odd number of lengths therefore ends with
    // a key-up.
    for (std::size_t i = 0; i <= units.size(); ++i) {
        // A sleep may end late, so it aims 1 ms early and the loop below spins the rest.
        const int64_t wake = edge - 1'000'000;
        const timespec at{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        while (monotonic_ns() < edge) {
        }
        const int64_t stamp = monotonic_ns();
        stamps.push_back(static_cast<double>(stamp));
        if (i % 2 == 0) sound.on(stamp);
        else sound.off(stamp);
        // The next edge follows from the planned one, not from the stamp, so a late call does not
        // shift the rest of the pattern.
        if (i < units.size()) edge += units[i] * unit_ns;
    }
    return stamps;
}

EdgeErrors compare_edges(const std::vector<SoundRun>& marks, const std::vector<double>& stamps, int sample_rate,
                         bool fit_rate) {
    EdgeErrors errors;
    // Without equal counts the edges cannot be paired; the result then stays unmatched with zeros.
    // Past this point there are at least two edges, so the divisions by a count are never by 0.
    if (marks.size() * 2 != stamps.size() || marks.empty()) return errors;
    errors.matched = true;
    std::vector<double> edges;  // sample position of each stamp's edge
    for (const SoundRun& mark : marks) {
        edges.push_back(static_cast<double>(mark.start));
        edges.push_back(static_cast<double>(mark.start + mark.length));
    }
    // Least-squares samples per nanosecond through all (stamp, edge) pairs.
    double mean_t = 0, mean_e = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // Taking times from the first stamp keeps the numbers small, so the sums lose less
        // precision.
        mean_t += stamps[i] - stamps[0];
        mean_e += edges[i];
    }
    mean_t /= static_cast<double>(edges.size());
    mean_e /= static_cast<double>(edges.size());
    double covariance = 0, variance = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const double t = stamps[i] - stamps[0] - mean_t;
        covariance += t * (edges[i] - mean_e);
        variance += t * t;
    }
    const double nominal = sample_rate / 1e9;
    const double best = variance > 0 ? covariance / variance : nominal;
    errors.rate_ppm = (best / nominal - 1) * 1e6;
    const double per_ns = fit_rate ? best : nominal;
    double sum = 0, squares = 0;
    for (std::size_t i = 1; i < edges.size(); ++i) {
        // At 48000 Hz a mark commanded for 100 ms but recorded as 4805 samples is an error of 5
        // samples at the nominal rate.
        const double error = ((edges[i] - edges[i - 1]) / per_ns - (stamps[i] - stamps[i - 1])) * nominal;
        sum += error;
        squares += error * error;
        errors.max_samples = std::max(errors.max_samples, std::abs(error));
        ++errors.count;
    }
    errors.mean_samples = sum / errors.count;
    errors.rms_samples = std::sqrt(squares / errors.count);
    return errors;
}

}  // namespace taprix::testing
