/*
 * Turns WAV bytes into samples of the first channel, and samples into runs of tone and silence
 * that can be spelled out as text. parse_wav and read_wav_end share parse_header, which gets the
 * file's size separately because it may be given only the first bytes. A failure comes back as a
 * WavAudio with valid false and a problem text, not as an exception. find_runs gives whole-sample
 * runs that decode_morse can read; find_shaped_runs gives fractional ones in a type of its own,
 * for measuring.
 */
#include "support/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/morse_table.h"

namespace taprix::testing {

namespace {

uint32_t u32_at(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    // The last byte is the most significant and goes in first: bytes 10 00 00 00 (hex) give 16.
    // The cast stops bytes from 0x80 up being extended with their sign.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

uint64_t u64_at(std::string_view bytes, std::size_t at) {
    return u32_at(bytes, at) | uint64_t{u32_at(bytes, at + 4)} << 32;
}

uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

WavAudio invalid(std::string problem) {
    WavAudio audio;
    audio.problem = std::move(problem);
    return audio;
}

// A 32-bit size field with this value has its real size in the ds64 chunk.
constexpr uint32_t SeeDs64 = 0xFFFFFFFF;

// Reads the chunks of the header (`head`, the start of a file of `file_size`
// bytes) up to the data chunk; its samples start at `data_at`.
WavAudio parse_header(std::string_view head, uint64_t file_size, std::size_t& data_at) {
    if (head.size() < 12 || head.substr(8, 4) != "WAVE") return invalid("no RIFF/WAVE header");
    WavAudio audio;
    audio.rf64 = head.substr(0, 4) == "RF64";
    if (!audio.rf64 && head.substr(0, 4) != "RIFF") return invalid("no RIFF/WAVE header");
    audio.riff_bytes = u32_at(head, 4);
    uint64_t ds64_data_bytes = 0;
    if (audio.rf64) {
        // The ds64 chunk comes first and holds the sizes that do not fit 32 bits.
        if (audio.riff_bytes != SeeDs64) return invalid("RF64 whose RIFF size is not -1");
        // The 48 bytes are 12 of file header, 8 of chunk header and 28 of body, so both 64-bit
        // reads below stay inside `head`.
        if (head.size() < 48 || head.substr(12, 4) != "ds64" || u32_at(head, 16) < 28)
            return invalid("RF64 without a ds64 chunk first");
        audio.riff_bytes = u64_at(head, 20);
        ds64_data_bytes = u64_at(head, 28);
    }
    // At least 12 bytes were found above, so the subtraction cannot wrap round.
    if (audio.riff_bytes > file_size - 8) return invalid("RIFF size beyond the end of the file");
    bool have_format = false;
    std::size_t at = 12;
    // The search ends where `head` ends. For read_wav_end the data chunk must therefore begin
    // within the first 4096 bytes, or the result is "no data chunk".
    while (at + 8 <= head.size()) {
        const std::string_view id = head.substr(at, 4);
        const uint32_t size = u32_at(head, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > head.size()) return invalid("short fmt chunk");
            if (u16_at(head, body) != 1) return invalid("not PCM");
            audio.channels = u16_at(head, body + 2);
            audio.sample_rate = static_cast<int>(u32_at(head, body + 4));
            audio.bits = u16_at(head, body + 14);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return invalid("data before fmt");
            if (audio.bits != 16 || audio.channels < 1) return invalid("not 16-bit PCM");
            // An RF64 file may still give its data size in 32 bits; only the marker value sends us
            // to the ds64 size.
            audio.declared_bytes = audio.rf64 && size == SeeDs64 ? ds64_data_bytes : size;
            audio.available_bytes = file_size - body;
            if (audio.declared_bytes > audio.available_bytes) return invalid("data size beyond the end of the file");
            data_at = body;
            audio.valid = true;
            return audio;
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: a 5-byte
        // chunk at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return invalid("no data chunk");
}

// The first channel of the declared data from sample `first` on.
void take_samples(WavAudio& audio, std::string_view data, uint64_t first) {
    const std::size_t frame = 2 * static_cast<std::size_t>(audio.channels);
    audio.first_sample = first;
    // An incomplete last frame is dropped: 10 bytes of stereo give 2 samples, and the 2 bytes left
    // over are ignored.
    for (std::size_t offset = 0; offset + frame <= data.size(); offset += frame)
        audio.samples.push_back(static_cast<int16_t>(u16_at(data, offset)));
}

}  // namespace

WavAudio parse_wav(std::string_view bytes) {
    std::size_t data_at = 0;
    WavAudio audio = parse_header(bytes, bytes.size(), data_at);
    if (audio.valid) take_samples(audio, bytes.substr(data_at, audio.declared_bytes), 0);
    return audio;
}

WavAudio read_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return invalid("cannot open " + path);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parse_wav(bytes);
}

WavAudio read_wav_end(const std::string& path, std::size_t last_samples) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return invalid("cannot open " + path);
    // The header first, then the size: a writer appends its data before it
    // rewrites the header, so a header read first never claims more than the
    // size taken after it, however fast the file grows meanwhile.
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    // A file shorter than the buffer leaves the end and fail flags set, and the seeks below would
    // fail without this.
    file.clear();
    file.seekg(0, std::ios::end);
    const auto file_size = static_cast<uint64_t>(file.tellg());
    std::size_t data_at = 0;
    WavAudio audio = parse_header(head, file_size, data_at);
    if (!audio.valid) return audio;
    const uint64_t frame = 2 * static_cast<uint64_t>(audio.channels);
    const uint64_t frames = audio.declared_bytes / frame;
    // Asking for more than there is starts at frame 0 instead of wrapping round: of 100 frames,
    // the last 30 start at 70 and the last 500 at 0.
    const uint64_t first = frames - std::min<uint64_t>(frames, last_samples);
    std::string data(static_cast<std::size_t>((frames - first) * frame), '\0');
    file.seekg(static_cast<std::streamoff>(data_at + first * frame));
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (!file) return invalid("cannot read the data of " + path);
    take_samples(audio, data, first);
    return audio;
}

std::vector<SoundRun> find_runs(const std::vector<int16_t>& samples, int64_t min_gap, int threshold) {
    std::vector<SoundRun> runs;
    const auto count = static_cast<int64_t>(samples.size());
    int64_t position = 0;
    // Each pass takes one run and the next starts where it ended, so the runs alternate and cover
    // every sample once.
    while (position < count) {
        const bool mark = std::abs(samples[position]) > threshold;
        int64_t end = position + 1;
        while (end < count) {
            if (std::abs(samples[end]) > threshold) {
                if (!mark) break;
                ++end;
                continue;
            }
            if (!mark) {
                ++end;
                continue;
            }
            // A silence inside a tone ends it only when it is long enough.
            int64_t silent_end = end;
            while (silent_end < count && std::abs(samples[silent_end]) <= threshold) ++silent_end;
            // With min_gap 4, the samples 5 5 0 0 5 0 0 0 0 5 begin with a mark of length 5: the
            // two zeros are bridged, the four end it. A silence that reaches the end of the sound
            // is cut off however short it is.
            if (silent_end - end >= min_gap || silent_end == count) break;
            end = silent_end;
        }
        runs.push_back(SoundRun{mark, position, end - position});
        position = end;
    }
    return runs;
}

std::vector<SoundRun> find_marks(const std::vector<int16_t>& samples, int64_t min_gap, int threshold) {
    std::vector<SoundRun> marks;
    for (const SoundRun& run : find_runs(samples, min_gap, threshold))
        if (run.mark) marks.push_back(run);
    return marks;
}

std::vector<ShapedRun> find_shaped_runs(const std::vector<int16_t>& samples, int period_samples) {
    std::vector<ShapedRun> runs;
    const auto window = static_cast<std::size_t>(std::max(1, period_samples));
    // From here on the envelope has at least one value, which max_element and envelope[0] below
    // rely on.
    if (samples.size() < window) return runs;
    // envelope[i] belongs to the window's centre, sample i + (window - 1) / 2.
    std::vector<double> envelope;
    double sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        // The sum slides along, so the cost does not grow with the window.
        if (i >= window) sum -= static_cast<double>(samples[i - window]) * samples[i - window];
        // A sine of peak A has a mean square of A² / 2, so doubling before the root gives A
        // itself.
        if (i + 1 >= window) envelope.push_back(std::sqrt(2 * std::max(0.0, sum) / window));
    }
    // The threshold follows the loudest place in the sound, so a tone of less than half that
    // height reads as silence.
    const double half = *std::max_element(envelope.begin(), envelope.end()) / 2;
    if (half <= 0) return runs;
    const double centre = (static_cast<double>(window) - 1) / 2;
    bool mark = envelope[0] > half;
    double start = 0;
    for (std::size_t i = 1; i < envelope.size(); ++i) {
        if ((envelope[i] > half) == mark) continue;
        // The two values lie on different sides of `half`, so the divisor is not zero. With half =
        // 50, 40 at index 99 and 60 at 100 give 99.5; a window of 60 adds its centre, 29.5, making
        // 129.0.
        const double fraction = (half - envelope[i - 1]) / (envelope[i] - envelope[i - 1]);
        const double crossing = static_cast<double>(i - 1) + fraction + centre;
        runs.push_back(ShapedRun{mark, start, crossing - start});
        start = crossing;
        mark = !mark;
    }
    runs.push_back(ShapedRun{mark, start, static_cast<double>(samples.size()) - start});
    return runs;
}

std::string decode_morse(const std::vector<SoundRun>& runs, double unit_samples) {
    std::string text;
    MorseRow elements{};
    int used = 0;
    // Looks up the collected elements and starts afresh. A pattern missing from the table adds
    // nothing; where several characters share a row, the first in MorseCharset that is neither
    // lower case nor '*' is taken.
    const auto end_character = [&] {
        if (used == 0) return;
        for (int row = 0; row < MorseRows; ++row) {
            if (MorseTable[row] != elements) continue;
            for (char c : MorseCharset)
                if (!(c >= 'a' && c <= 'z') && c != '*' && morse_row(c) == row) {
                    text += c;
                    break;
                }
            break;
        }
        elements = {};
        used = 0;
    };
    bool started = false;
    for (const SoundRun& run : runs) {
        const double units = static_cast<double>(run.length) / unit_samples;
        if (run.mark) {
            started = true;
            // With a unit of 1440 samples, a mark of 1440 is a dot and one of 4320 a dash.
            // Elements beyond MorseElements are dropped, which keeps the index inside the array.
            if (used < MorseElements) elements[used++] = units < 2 ? element_dot : element_dash;
        } else if (started && units >= 2) {
            // Shorter gaps only part the elements of a character and need no action; silence
            // before the first mark is skipped through `started`.
            end_character();
            if (units >= 6) text += ' ';
        }
    }
    // The last character may have no gap after it to end it.
    end_character();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace taprix::testing
