/*
 * Turns the TAPRIX_ environment variables into one PlatformSettings value, then opens and installs
 * the clock, keying, sound and console that it asks for. Each parser takes the text of one
 * variable, writes its part of the settings and, if it refuses the text, leaves one line in error
 * for the caller to print. All parsing and the check of the record path come before the current
 * folder is taken, and the folder is taken before an output is opened, so a refused setting leaves
 * nothing to undo. A keying or WAV output that cannot be opened stops the start, while a missing
 * sound device only leaves a notice and a silent run.
 */
#include "platform/startup.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/tone_noise.h"

namespace taprix {

namespace {

// The text after "word:" when `value` starts with it.
bool take_prefix(std::string_view value, std::string_view word, std::string& rest) {
    // substr cuts at the end of a shorter value, so "wa" simply differs from "wav:". On a mismatch
    // rest stays as it was, and "wav:" alone succeeds with an empty rest, which is why callers
    // test for that themselves.
    if (value.substr(0, word.size()) != word) return false;
    rest = std::string(value.substr(word.size()));
    return true;
}

// For TAPRIX_AUDIO set to mp3 this gives "taprix: TAPRIX_AUDIO=mp3 cannot be used (auto, none or
// wav:PATH)".
std::string unusable(const char* name, std::string_view value, const char* choices) {
    return std::string("taprix: ") + name + "=" + std::string(value) + " cannot be used (" + choices + ")";
}

// "wav:" without a path fails the second half of its test and falls through to the refusal.
bool parse_audio(std::string_view value, PlatformSettings& settings, std::string& error) {
    if (value.empty() || value == "auto") {
        settings.audio = AudioChoice::device;
    } else if (value == "none") {
        settings.audio = AudioChoice::none;
    } else if (take_prefix(value, "wav:", settings.audio_path) && !settings.audio_path.empty()) {
        settings.audio = AudioChoice::wav;
    } else {
        error = unusable("TAPRIX_AUDIO", value, "auto, none or wav:PATH");
        return false;
    }
    return true;
}

// Only an empty value means no keying; the word "none" is refused here, unlike in TAPRIX_AUDIO.
// The prefixes can share one path because a prefix that does not match leaves it alone.
bool parse_keyer(std::string_view value, PlatformSettings& settings, std::string& error) {
    std::string& path = settings.keyer_path;
    if (value.empty())
        settings.keyer = KeyerChoice::none;
    else if (take_prefix(value, "log:", path) && !path.empty())
        settings.keyer = KeyerChoice::log;
    else if (take_prefix(value, "parport:", path) && !path.empty())
        settings.keyer = KeyerChoice::parport;
    else if (take_prefix(value, "serial:", path) && !path.empty())
        settings.keyer = KeyerChoice::serial;
    else {
        error = unusable("TAPRIX_KEYER", value, "log:PATH, parport:DEVICE or serial:DEVICE");
        return false;
    }
    return true;
}

// A setting of two words, the first of them the default (also when empty).
template <typename Value>
bool parse_word(const char* name, std::string_view value, std::pair<std::string_view, Value> first,
                std::pair<std::string_view, Value> second, Value& result, std::string& error) {
    // Value is deduced from result alone, since the braced pairs the callers pass take no part in
    // deduction. The match is exact, so case and surrounding spaces count.
    if (value.empty() || value == first.first) {
        result = first.second;
    } else if (value == second.first) {
        result = second.second;
    } else {
        // The joined string is a temporary that lives until the whole statement ends, so its
        // c_str() holds while unusable copies it.
        error = unusable(name, value, (std::string(first.first) + " or " + std::string(second.first)).c_str());
        return false;
    }
    return true;
}

// from_chars takes a minus but no plus sign or leading space, and reports a number too large for
// int. Comparing end with the end of the text refuses "12x", though number then already holds 12,
// so callers must not use it after false.
bool whole_integer(std::string_view text, int& number) {
    if (text.empty()) return false;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
    return problem == std::errc() && end == text.data() + text.size();
}

// Any text but the two words is taken as a path, so "ON" names a file; check_record_file judges
// the path later. It returns true for every value so that it can stand in the caller's chain of &&
// calls.
bool parse_record(std::string_view value, PlatformSettings& settings) {
    if (value.empty() || value == "on")
        settings.record_file = std::string(PracticeRecordName);
    else if (value == "off")
        settings.record_file.clear();
    else
        settings.record_file = std::string(value);
    return true;
}

// Null means either no keying or a failed opening. The caller rules out none first, so that there
// a null is always a failure with its reason in error.
std::unique_ptr<KeyingOutput> open_keying(const PlatformSettings& settings, std::string& error) {
    switch (settings.keyer) {
    case KeyerChoice::log: return open_log_keying(settings.keyer_path, error);
    case KeyerChoice::parport: return open_parport_keying(settings.keyer_path, error);
    case KeyerChoice::serial: return open_serial_keying(settings.keyer_path, error);
    case KeyerChoice::none: break;
    }
    return nullptr;
}

}  // namespace

bool parse_decimal(std::string_view text, double& number) {
    // Written out, not std::from_chars: not every C++ library we build with
    // reads a double with it, and strtod follows the locale's decimal point.
    constexpr int MostDigits = 15;  // every such integer is exact in a double
    // "-2.5" gives digits 25, count 2 and fraction 1, so value is 25 / 10 and the result -2.5.
    // number is written only on success.
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++at;
    int64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point; -1 before it
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // A point counts only once and only after a digit, so ".5" and "1.2.3" are refused.
        if (c == '.' && fraction < 0 && count > 0) {
            fraction = 0;
        } else if (c >= '0' && c <= '9' && count < MostDigits) {
            // The limit on count keeps digits far from overflow. Leading zeros use it up too, and
            // a sixteenth digit refuses the whole text.
            digits = digits * 10 + (c - '0');
            ++count;
            if (fraction >= 0) ++fraction;
        } else {
            return false;
        }
    }
    // Refuses an empty text, a lone minus and a number that ends in its point, such as "5.".
    if (count == 0 || fraction == 0) return false;
    double value = static_cast<double>(digits);
    if (fraction > 0) value /= std::pow(10.0, fraction);
    number = negative ? -value : value;
    return true;
}

// The noise and fading flags travel with their numbers because a number alone cannot say that it
// is unset: 0 dB is a ratio one may ask for.
ToneStyle tone_style(const PlatformSettings& settings) {
    ToneStyle style(settings.wave);
    style.ramp_ns = settings.ramp_ns;
    style.noise = settings.noise;
    style.snr_db = settings.snr_db;
    style.fading = settings.fading;
    style.fading_s = settings.fading_s;
    return style;
}

bool parse_wave(const char* name, std::string_view value, PlatformSettings& settings, std::string& error) {
    // Reset first, so that a ramp from an earlier call does not outlast a plain "square" or
    // "sine".
    settings.ramp_ns = DefaultRampNs;
    std::string ms;
    double number = 0;
    if (take_prefix(value, "sine:", ms)) {
        // The limits are compared in nanoseconds before rounding: "sine:2.5" becomes 2,500,000 ns.
        // "sine:" with nothing after it fails in parse_decimal.
        if (parse_decimal(ms, number) && number * 1e6 >= ShortestRampNs && number * 1e6 <= LongestRampNs) {
            settings.wave = WaveShape::sine;
            settings.ramp_ns = std::llround(number * 1e6);
            return true;
        }
        error = unusable(name, value, "square, sine or sine:MS with MS from 1 to 10");
        return false;
    }
    if (!parse_word(name, value, {"square", WaveShape::square}, {"sine", WaveShape::sine}, settings.wave, error)) {
        // Replaces the line parse_word has just written, which names only the two words and not
        // the sine:MS form.
        error = unusable(name, value, "square, sine or sine:MS with MS from 1 to 10");
        return false;
    }
    return true;
}

namespace {

// An optional number within [lowest, highest]: empty is none.
bool parse_optional_number(const char* name, std::string_view value, double lowest, double highest,
                           const char* choices, bool& given, double& number, std::string& error) {
    given = false;
    number = 0;
    if (value.empty()) return true;
    // Both bounds are allowed values. parse_decimal may already have filled number when a bound
    // fails, hence the second reset to 0 below.
    if (!parse_decimal(value, number) || number < lowest || number > highest) {
        number = 0;
        error = unusable(name, value, choices);
        return false;
    }
    given = true;
    return true;
}

}  // namespace

bool parse_noise(const char* name, std::string_view value, PlatformSettings& settings, std::string& error) {
    return parse_optional_number(name, value, LowestSnrDb, HighestSnrDb, "a signal-to-noise ratio in dB from -10 to 40",
                                 settings.noise, settings.snr_db, error);
}

bool parse_fading(const char* name, std::string_view value, PlatformSettings& settings, std::string& error) {
    return parse_optional_number(name, value, ShortestFadingS, LongestFadingS, "a fading period in seconds from 1 to 60",
                                 settings.fading, settings.fading_s, error);
}

// The range test runs only after whole_integer has succeeded, and it also keeps the number within
// int16_t for the cast: "farnsworth:60" stores 60, while "farnsworth:1001" is refused.
bool parse_spacing(const char* name, std::string_view value, PlatformSettings& settings, std::string& error) {
    std::string cpm;
    int overall = 0;
    if (value.empty() || value == "original") {
        settings.spacing = {SpacingRule::original, 0};
    } else if (value == "standard") {
        settings.spacing = {SpacingRule::standard, 0};
    } else if (take_prefix(value, "farnsworth:", cpm) && whole_integer(cpm, overall) && overall >= 5 &&
               overall <= 1000) {
        settings.spacing = {SpacingRule::farnsworth, static_cast<int16_t>(overall)};
    } else {
        error = unusable(name, value, "original, standard or farnsworth:CPM with CPM from 5 to 1000");
        return false;
    }
    return true;
}

// The text is compared, not a number, so "08" is refused.
bool parse_clock_family(const char* name, std::string_view value, PlatformSettings& settings, std::string& error) {
    return parse_word(name, value, {"8", 8}, {"10", 10}, settings.clock_family, error);
}

bool parse_platform_settings(const std::function<const char*(const char*)>& lookup, PlatformSettings& settings,
                             std::string& error) {
    // An unset variable reads as empty and so takes its default. The view points into what lookup
    // returned, which must stay valid while that value is parsed.
    const auto value_of = [&lookup](const char* name) {
        const char* value = lookup(name);
        return std::string_view(value == nullptr ? "" : value);
    };
    if (!parse_audio(value_of("TAPRIX_AUDIO"), settings, error)) return false;
    if (!parse_keyer(value_of("TAPRIX_KEYER"), settings, error)) return false;

    // The chain stops at the first refusal, so error describes that one setting and the later ones
    // are left unparsed.
    return parse_wave("TAPRIX_WAVE", value_of("TAPRIX_WAVE"), settings, error) &&
           parse_noise("TAPRIX_NOISE", value_of("TAPRIX_NOISE"), settings, error) &&
           parse_fading("TAPRIX_FADING", value_of("TAPRIX_FADING"), settings, error) &&
           parse_clock_family("TAPRIX_CLOCK_FAMILY", value_of("TAPRIX_CLOCK_FAMILY"), settings, error) &&
           parse_word("TAPRIX_DELAY", value_of("TAPRIX_DELAY"), {"paced", DelayChoice::paced},
                      {"loop", DelayChoice::loop}, settings.delay, error) &&
           parse_spacing("TAPRIX_SPACING", value_of("TAPRIX_SPACING"), settings, error) &&
           parse_record(value_of("TAPRIX_RECORD"), settings);
}

bool check_record_file(const PlatformSettings& settings, std::string& error) {
    namespace fs = std::filesystem;
    const std::string& path = settings.record_file;
    // The default is never refused: a practice folder that cannot take it
    // is said at the first item, and practice goes on.
    if (path.empty() || path == PracticeRecordName) return true;
    // Passing an error code keeps the file queries from throwing. A file that does not exist yet
    // is no problem in itself: it passes the first two tests, and only its folder is then checked.
    // A bare name has no parent path and is accepted.
    std::error_code failure;
    const fs::path file = fs::u8path(path);
    const fs::file_status status = fs::status(file, failure);
    std::string problem;
    if (fs::is_directory(status))
        problem = "it is a folder";
    else if (fs::exists(status) && !fs::is_regular_file(status))
        problem = "it is no regular file";
    else if (const fs::path folder = file.parent_path(); !folder.empty() && !fs::is_directory(folder, failure))
        problem = "its folder does not exist";
    if (problem.empty()) return true;
    error = unusable("TAPRIX_RECORD", path, ("on, off or the path of a file; " + problem).c_str());
    return false;
}

bool start_platform_from_environment() {
    PlatformSettings settings;
    std::string error;
    // error is captured by reference, so the lambda prints whatever it holds when fail is called.
    const auto fail = [&error] {
        report_problem(error);
        return false;
    };
    if (!parse_platform_settings(environment_variable, settings, error) || !check_record_file(settings, error))
        return fail();
    // Before any output is opened: a second program must not truncate the
    // first one's WAV or log, nor touch its keying lines.
    if (!take_current_folder()) {
        error = "taprix: another taprix is running in this folder; the two would save over each other's files";
        return fail();
    }
    set_clock_family(settings.clock_family);
    set_sending_spacing(settings.spacing);
    const ToneStyle style = tone_style(settings);
    set_practice_record_file(settings.record_file);

    std::unique_ptr<KeyingOutput> keying;
    if (settings.keyer != KeyerChoice::none) {
        keying = open_keying(settings, error);
        if (!keying) return fail();
    }

    std::unique_ptr<SoundOutput> sound;
    std::string silent_notice;  // no device: said before the first screen, and again at the end
    if (settings.audio == AudioChoice::wav) {
        sound = open_wav_sound(settings.audio_path, style, settings.clock_family, error);
        if (!sound) {
            // The keying output is already open by now but not yet installed, so it is closed here
            // before the start is given up.
            if (keying) keying->close();
            return fail();
        }
    } else if (settings.audio == AudioChoice::device) {
        // Success is not judged by the pointer: an output that has not answered yet comes back
        // together with a line in error, and both are kept. The test below relies on error still
        // being empty when this call is made.
        sound = open_device_sound(style, settings.clock_family, error);
        // No device, or none that answers yet: the program runs silent (for
        // good, or until the device answers).
        if (!error.empty()) silent_notice = error;
    }

    // The handlers first: from here on any end puts the terminal back.
    install_signal_handlers();
    if (settings.delay == DelayChoice::loop) install_clock(std::make_unique<LoopClock>());
    else install_clock(std::make_unique<PacedClock>());
    // Ownership passes to the platform here. Without a keyer, or without sound, the pointer handed
    // over is null.
    install_keying(std::move(keying));
    install_sound(std::move(sound));
    install_console(open_terminal_console());
    if (!silent_notice.empty()) {
        set_start_notice(silent_notice);
        repeat_at_end(silent_notice);
    }
    return true;
}

}  // namespace taprix
