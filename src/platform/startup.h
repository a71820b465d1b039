// Chooses and installs the real back ends from the environment settings
// (TAPRIX_AUDIO, TAPRIX_KEYER, TAPRIX_WAVE, TAPRIX_NOISE, TAPRIX_FADING,
// TAPRIX_CLOCK_FAMILY, TAPRIX_DELAY), sets the spacing of the sendings
// (TAPRIX_SPACING) and takes the practice record's file from TAPRIX_RECORD.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/backend.h"

namespace taprix {

// Exit status when a setting cannot be used and the program does not start.
constexpr int UnusableSettingStatus = 2;

enum class AudioChoice { device, none, wav };
enum class KeyerChoice { none, log, parport, serial };
enum class DelayChoice { paced, loop };

struct PlatformSettings {
    AudioChoice audio = AudioChoice::device;
    std::string audio_path;    // the WAV file of wav:PATH
    KeyerChoice keyer = KeyerChoice::none;
    std::string keyer_path;    // the log file or device after the colon
    WaveShape wave = WaveShape::square;
    int64_t ramp_ns = DefaultRampNs;  // sine:MS
    bool noise = false;               // TAPRIX_NOISE set
    double snr_db = 0;
    bool fading = false;              // TAPRIX_FADING set
    double fading_s = 0;
    int clock_family = 8;
    DelayChoice delay = DelayChoice::paced;
    Spacing spacing;
    // The practice record's file: PracticeRecordName for on (and unset), ""
    // for off, otherwise the path given.
    std::string record_file{PracticeRecordName};
};

// The tone's settings as the outputs take them.
ToneStyle tone_style(const PlatformSettings& settings);

// Reads the settings through `lookup` (getenv: nullptr when unset). False,
// with one plain line in `error`, for a value that cannot be used.
bool parse_platform_settings(const std::function<const char*(const char*)>& lookup, PlatformSettings& settings,
                             std::string& error);
// A record path the learner gave that cannot name a file: false, with the
// one line in `error`, when it is a folder, a FIFO or a device, or its folder
// does not exist. Nothing is created (the record's file is made with its
// first line).
bool check_record_file(const PlatformSettings& settings, std::string& error);

// A decimal number, digits with an optional minus and fraction ("-3",
// "2.5"), that is the whole of `text`; read the same under every locale.
bool parse_decimal(std::string_view text, double& number);

// One setting each, for the companions that take them as options too; `name`
// is what the error line calls it. An empty value is the default.
bool parse_wave(const char* name, std::string_view value, PlatformSettings& settings, std::string& error);
bool parse_noise(const char* name, std::string_view value, PlatformSettings& settings, std::string& error);
bool parse_fading(const char* name, std::string_view value, PlatformSettings& settings, std::string& error);
bool parse_spacing(const char* name, std::string_view value, PlatformSettings& settings, std::string& error);
bool parse_clock_family(const char* name, std::string_view value, PlatformSettings& settings, std::string& error);

// False, after one plain line on stderr, when a setting cannot be used; the
// program must then not start. Otherwise the outputs, the console and the
// signal handlers are in place.
bool start_platform_from_environment();

}  // namespace taprix
