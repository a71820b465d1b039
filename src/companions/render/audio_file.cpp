/*
 * Writes 16-bit samples to a temporary file and puts it at the wanted path only when commit
 * succeeds. After open, write goes either to the compressed writer or straight to the descriptor
 * as WAV data, counting its bytes. The first failure is held in problem_, which stops further
 * writes and makes commit fail with that reason. Whatever is not committed is removed by discard,
 * which the destructor, open and failed commits all use.
 */
#include "companions/render/audio_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "companions/common/companion.h"
#include "platform/system.h"
#include "platform/wav_format.h"

namespace taprix {

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::optional<AudioFormat> format_of(std::string_view file_name) {
    // Only the last extension counts, in any case: "cq.WAV" is WAV, "cq.wav.bak" has no format.
    const std::string extension = lower_case(std::filesystem::u8path(std::string(file_name)).extension().string());
    if (extension == ".wav") return AudioFormat::wav;
    if (extension == ".flac") return AudioFormat::flac;
    if (extension == ".ogg" || extension == ".oga") return AudioFormat::vorbis;
    if (extension == ".opus") return AudioFormat::opus;
    if (extension == ".mp3") return AudioFormat::mp3;
    return std::nullopt;
}

const char* format_name(AudioFormat format) {
    switch (format) {
    case AudioFormat::wav: return "WAV";
    case AudioFormat::flac: return "FLAC";
    case AudioFormat::vorbis: return "Ogg Vorbis";
    case AudioFormat::opus: return "Ogg Opus";
    case AudioFormat::mp3: return "MP3";
    }
    return "?";
}

AudioFile::~AudioFile() { discard(); }

// May be called at any stage and more than once, as each part is reset once released. The
// compressed writer goes first, since it was opened on fd_. The name is unpublished before the
// string that holds it is cleared.
void AudioFile::discard() {
    compressed_.reset();
    if (fd_ >= 0) close_file(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        unpublish_temporary();
        remove_file(temporary_);
        temporary_.clear();
    }
}

bool AudioFile::open(const std::string& path, AudioFormat format, std::string& error) {
    // An earlier file that was not committed is dropped here.
    discard();
    format_ = format;
    path_ = path;
    data_bytes_ = 0;
    problem_.clear();
    if (!format_available(format)) {
        error = std::string(tr("this build writes WAV only, not ")) + format_name(format);
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code status;
    const fs::file_status existing = fs::status(fs::u8path(path), status);
    // Something like a directory or a device at the path is refused, since commit would put a file
    // in its place. A path with nothing there passes.
    if (fs::exists(existing) && !fs::is_regular_file(existing)) {
        error = path + ": " + tr("not a regular file");
        return false;
    }
    remove_stale_temporaries(path);
    fd_ = create_temporary_beside(path, temporary_);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        temporary_.clear();
        return false;
    }
    // An ending signal removes it (see main.cpp).
    publish_temporary(temporary_);
    if (format == AudioFormat::wav) {
        // A header for no data holds the place; commit overwrites it once the length is known.
        const auto header = wav_header(0);
        if (!write_all(fd_, header.data(), header.size())) {
            error = path + ": " + std::strerror(errno);
            discard();
            return false;
        }
        return true;
    }
    compressed_ = open_compressed_writer(format, fd_, WavSampleRate, error);
    if (!compressed_) {
        error = path + ": " + error;
        discard();
        return false;
    }
    return true;
}

bool AudioFile::write(const int16_t* samples, std::size_t count) {
    if (fd_ < 0 || !problem_.empty()) return false;
    if (compressed_) {
        if (!compressed_->write(samples, count)) problem_ = tr("the encoder failed");
        return problem_.empty();
    }
    const uint64_t bytes = count * sizeof(int16_t);
    // WAV is little-endian, as is every machine this runs on.
    if (!write_all(fd_, samples, bytes)) {
        problem_ = std::strerror(errno);
        return false;
    }
    // Counted for WAV alone: 1000 samples add 2000 bytes, which commit puts into the header.
    data_bytes_ += bytes;
    return true;
}

bool AudioFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = tr("nothing to write");
        return false;
    }
    bool whole = problem_.empty();
    if (whole && compressed_) {
        // The encoder must finish while the descriptor is still open, as must the header below.
        whole = compressed_->finish(problem_);
        compressed_.reset();
    } else if (whole) {
        const auto header = wav_header(data_bytes_);
        whole = write_at(fd_, 0, header.data(), header.size());
        if (!whole) problem_ = std::strerror(errno);
    }
    // Synced before the replacement, so that the old file does not give way to data not yet on
    // disk.
    if (whole && !sync_file(fd_)) {
        problem_ = std::strerror(errno);
        whole = false;
    }
    // Closed whatever happened before, and fd_ cleared so that discard does not close it again.
    const bool closed = close_file(fd_);
    fd_ = -1;
    if (whole && !closed) problem_ = std::strerror(errno);
    if (!whole || !closed || !replace_file(temporary_, path_)) {
        // An empty problem_ here means that replace_file failed, so errno gives the reason; it is
        // read before discard can change it.
        error = path_ + ": " + (problem_.empty() ? std::string(std::strerror(errno)) : problem_);
        discard();
        return false;
    }
    // Unpublished only after the replacement, so that until then an ending signal still finds the
    // temporary file to remove.
    unpublish_temporary();
    temporary_.clear();
    return true;
}

}  // namespace taprix
