// The compressed formats through libsndfile (Debian's writes FLAC, Ogg
// Vorbis and Opus, and MP3 from version 1.1 on).
#include <sndfile.h>

#include "companions/common/companion.h"
#include "companions/render/audio_file.h"

namespace taprix {

namespace {

// WAV ends as 0, which names no libsndfile format, so this table serves only the four compressed
// ones.
int sndfile_format(AudioFormat format) {
    switch (format) {
    case AudioFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioFormat::mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioFormat::wav: break;
    }
    return 0;
}

// Owns the libsndfile handle but not the descriptor beneath it. A null `file_` means finish() has
// closed it, after which write() must not be called.
class SndfileWriter final : public CompressedWriter {
public:
    explicit SndfileWriter(SNDFILE* file) : file_(file) {}
    ~SndfileWriter() override {
        if (file_) sf_close(file_);
    }
    bool write(const int16_t* samples, std::size_t count) override {
        // A short count is a failure. With one channel, items and frames are the same number.
        return sf_write_short(file_, samples, static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count);
    }
    bool finish(std::string& error) override {
        // Closing flushes the encoder, so late write errors appear here. The handle is then gone:
        // the text comes from the status number, and the null keeps the destructor from closing
        // twice.
        const int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) error = sf_error_number(status);
        return status == 0;
    }

private:
    SNDFILE* file_;
};

}  // namespace

bool format_available(AudioFormat format) {
    if (format == AudioFormat::wav) return true;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = sndfile_format(format);
    return sf_format_check(&info) != 0;
}

std::string compressed_library_version() { return sf_version_string(); }

std::unique_ptr<CompressedWriter> open_compressed_writer(AudioFormat format, int fd, int sample_rate,
                                                         std::string& error) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = sndfile_format(format);
    // SF_FALSE leaves `fd` open after sf_close, for the caller to finish with.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        // Without a handle, libsndfile keeps the reason for a failed open globally, reached
        // through a null pointer.
        error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileWriter>(file);
}

}  // namespace taprix
