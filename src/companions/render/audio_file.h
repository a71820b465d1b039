// The rendered sound as a file: a WAV in the program's own format
// everywhere, and where the build has libsndfile, FLAC, Ogg Vorbis, Ogg
// Opus and MP3. It is written to a temporary file beside the one named and
// put in its place only when whole, so that a file of that name is either
// the old one or the complete new one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "companions/render/virtual_sounding.h"

namespace taprix {

enum class AudioFormat { wav, flac, vorbis, opus, mp3 };

// The format a file name's extension asks for (.wav, .flac, .ogg, .opus,
// .mp3, in any case), or nothing.
std::optional<AudioFormat> format_of(std::string_view file_name);
const char* format_name(AudioFormat format);

// What writes the samples of one compressed format into an open file; one
// implementation per build (audio_file_sndfile.cpp, audio_file_wav_only.cpp).
class CompressedWriter {
public:
    virtual ~CompressedWriter() = default;
    virtual bool write(const int16_t* samples, std::size_t count) = 0;
    // Completes the file (the encoder's last frames, its headers).
    virtual bool finish(std::string& error) = 0;
};
// Whether this build writes the format (WAV: always).
bool format_available(AudioFormat format);
// The library behind the compressed formats, for --help and messages ("" without one).
std::string compressed_library_version();
// A writer into `fd` (left open), or nullptr with `error` set.
std::unique_ptr<CompressedWriter> open_compressed_writer(AudioFormat format, int fd, int sample_rate,
                                                         std::string& error);

class AudioFile final : public SampleSink {
public:
    AudioFile() = default;
    ~AudioFile() override;  // without a commit the temporary file is removed
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // False with `error` set when the file cannot be made (a folder, no room
    // for a temporary file, an unavailable format).
    bool open(const std::string& path, AudioFormat format, std::string& error);
    bool write(const int16_t* samples, std::size_t count) override;
    // Completes the file and puts it in place of `path`.
    bool commit(std::string& error);
    const std::string& problem() const { return problem_; }

private:
    void discard();

    AudioFormat format_ = AudioFormat::wav;
    int fd_ = -1;
    std::string path_;
    std::string temporary_;
    std::unique_ptr<CompressedWriter> compressed_;
    uint64_t data_bytes_ = 0;  // WAV
    std::string problem_;       // the first write failure
};

}  // namespace taprix
