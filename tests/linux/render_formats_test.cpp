// taprix-render's compressed formats, decoded again with libsndfile: FLAC
// holds the WAV's samples; the lossy formats keep every mark and gap.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "companions/render/audio_file.h"
#include "companions/render/render_job.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

int render(const std::vector<std::string>& arguments) {
    RenderJob job;
    bool help = false;
    std::string problem;
    const bool parsed = parse_render_arguments(arguments, [](const char*) -> const char* { return nullptr; }, job,
                                               help, problem);
    EXPECT_TRUE(parsed) << problem;
    return parsed ? run_render(job) : -1;
}

struct Decoded {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
};

Decoded decode(const std::string& path) {
    SF_INFO info{};
    Decoded decoded;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return decoded;
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    std::vector<int16_t> chunk(4096);
    for (sf_count_t got; (got = sf_read_short(file, chunk.data(), static_cast<sf_count_t>(chunk.size()))) > 0;)
        decoded.samples.insert(decoded.samples.end(), chunk.begin(), chunk.begin() + got);
    sf_close(file);
    return decoded;
}

}  // namespace

TEST(RenderFormats, EveryFormatDecodesToTheTimingOfTheWav) {
    testing::TempFolder folder;
    // A shaped tone: the lossy codecs keep its envelope, which is what a
    // listener hears as the marks and gaps.
    const std::vector<std::string> settings = {"--speed", "100", "--wave", "sine:5", "--line", "CQ DE JA1ZZZ 5NN TU"};
    auto with = [&settings](const std::string& out) {
        std::vector<std::string> arguments = settings;
        arguments.push_back(out);
        return arguments;
    };
    ASSERT_EQ(render(with("practice.wav")), 0);
    const auto wav = testing::read_wav("practice.wav");
    ASSERT_TRUE(wav.valid) << wav.problem;
    const auto reference = testing::find_shaped_runs(wav.samples, 60);

    for (const char* name : {"practice.flac", "practice.ogg", "practice.opus", "PRACTICE.MP3"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(format_available(*format_of(name)));
        ASSERT_EQ(render(with(name)), 0);
        const Decoded decoded = decode(name);
        ASSERT_EQ(decoded.rate, 48000);
        ASSERT_EQ(decoded.channels, 1);
        if (std::string(name) == "practice.flac") {
            EXPECT_TRUE(decoded.samples == wav.samples);
            continue;
        }
        const auto runs = testing::find_shaped_runs(decoded.samples, 60);
        ASSERT_EQ(runs.size(), reference.size());
        // The codec's delay may shift the whole (by less than a millisecond
        // here); every mark and gap keeps its length and place to within a
        // millisecond (at most half of one was seen), far below a unit.
        const double shift = runs[1].start - reference[1].start;
        EXPECT_LT(std::abs(shift), 48.0);
        for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
            EXPECT_NEAR(runs[i].length, reference[i].length, 48.0) << "run " << i;
            EXPECT_NEAR(runs[i].start - reference[i].start, shift, 48.0) << "run " << i;
        }
    }
}

}  // namespace taprix
