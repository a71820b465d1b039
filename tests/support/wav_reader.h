// Reads a 16-bit PCM WAV and measures the Morse in it: marks (tone) and gaps
// (silence) in samples, and the text they spell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taprix::testing {

struct WavAudio {
    bool valid = false;
    std::string problem;            // why it is not valid
    bool rf64 = false;              // an RF64 file: the sizes are those of its ds64 chunk
    int sample_rate = 0;
    int channels = 0;
    int bits = 0;
    uint64_t riff_bytes = 0;        // the RIFF size: the file's bytes after the first 8 that it counts
    uint64_t declared_bytes = 0;    // the data chunk's size
    uint64_t available_bytes = 0;   // data bytes really in the file (at least the declared ones when valid)
    uint64_t first_sample = 0;      // the index in the data of samples[0]
    std::vector<int16_t> samples;   // the declared data (or its last part), first channel
};

// A plain RIFF WAV or an RF64 one (EBU Tech 3306), 16-bit PCM.
WavAudio parse_wav(std::string_view bytes);
WavAudio read_wav(const std::string& path);
// The header of a file of any length and only its last `last_samples`
// samples: for recordings of gigabytes.
WavAudio read_wav_end(const std::string& path, std::size_t last_samples);

struct SoundRun {
    bool mark = false;  // tone (true) or silence
    int64_t start = 0;  // first sample
    int64_t length = 0; // samples
};

// Runs of a hard-keyed tone (the square): a sample is silent when |x| is at
// most `threshold`; silences shorter than `min_gap` samples inside a tone
// (a band-limited square near a crossing) are bridged.
std::vector<SoundRun> find_runs(const std::vector<int16_t>& samples, int64_t min_gap = 4, int threshold = 0);
// Only the marks of find_runs.
std::vector<SoundRun> find_marks(const std::vector<int16_t>& samples, int64_t min_gap = 4, int threshold = 0);

struct ShapedRun {
    bool mark = false;
    double start = 0;   // sample position of the 50 % crossing
    double length = 0;
};

// Runs of a tone with shaped edges (the sine), between the 50 % points of its
// envelope measured as the RMS over one tone period. The window biases each
// rise earlier and each fall later by about two samples at 800 Hz.
std::vector<ShapedRun> find_shaped_runs(const std::vector<int16_t>& samples, int period_samples);

// The text spelled by the marks and gaps: a mark under 2 units is a dot, a
// gap of 2 to 6 units ends a character, 6 or more also a word (a blank).
std::string decode_morse(const std::vector<SoundRun>& runs, double unit_samples);

}  // namespace taprix::testing
