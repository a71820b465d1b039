// A build without libsndfile (Windows): WAV only.
#include "companions/render/audio_file.h"

namespace taprix {

bool format_available(AudioFormat format) { return format == AudioFormat::wav; }

std::string compressed_library_version() { return {}; }

std::unique_ptr<CompressedWriter> open_compressed_writer(AudioFormat, int, int, std::string& error) {
    error = "WAV only";
    return nullptr;
}

}  // namespace taprix
