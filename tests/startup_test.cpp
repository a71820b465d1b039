// The platform settings read from the environment at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/startup.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// Takes the place of the process environment: parse_platform_settings asks for a variable by name
// through the lambda, which answers from the map. The pointers it gets lead into the map's own
// strings, so they hold as long as the map lives unchanged. A map written in the call itself lasts
// until the call's full expression ends, which is long enough.
bool parse(const std::map<std::string, std::string>& environment, PlatformSettings& settings, std::string& error) {
    return parse_platform_settings(
        [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            // A name not in the map gives null, as getenv does for an unset variable, while a name
            // set to nothing gives "". The parser sees two different answers, so both have to be
            // tried.
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        settings, error);
}

}  // namespace

TEST(PlatformSettings, DefaultsWhenUnsetOrEmpty) {
    // The first environment answers null for every name, the second gives "" for the five settings
    // checked below. Both must end in the same defaults, so an empty value counts as unset and is
    // no error.
    for (const auto& environment : {std::map<std::string, std::string>{},
                                    std::map<std::string, std::string>{{"TAPRIX_AUDIO", ""},
                                                                       {"TAPRIX_KEYER", ""},
                                                                       {"TAPRIX_WAVE", ""},
                                                                       {"TAPRIX_CLOCK_FAMILY", ""},
                                                                       {"TAPRIX_DELAY", ""}}}) {
        PlatformSettings settings;
        std::string error;
        ASSERT_TRUE(parse(environment, settings, error)) << error;
        EXPECT_EQ(settings.audio, AudioChoice::device);
        EXPECT_EQ(settings.keyer, KeyerChoice::none);
        EXPECT_EQ(settings.wave, WaveShape::square);
        EXPECT_EQ(settings.clock_family, 8);
        EXPECT_EQ(settings.delay, DelayChoice::paced);
    }
}

TEST(PlatformSettings, EveryUsableValue) {
    PlatformSettings settings;
    std::string error;
    // The path is everything after the first prefix, blanks and slashes included: "wav:out/a
    // b.wav" gives "out/a b.wav". The devices and folders named here need not exist, since parsing
    // only sorts the text.
    ASSERT_TRUE(parse({{"TAPRIX_AUDIO", "wav:out/a b.wav"},
                       {"TAPRIX_KEYER", "serial:/dev/ttyUSB0"},
                       {"TAPRIX_WAVE", "sine"},
                       {"TAPRIX_CLOCK_FAMILY", "10"},
                       {"TAPRIX_DELAY", "loop"}},
                      settings, error))
        << error;
    EXPECT_EQ(settings.audio, AudioChoice::wav);
    EXPECT_EQ(settings.audio_path, "out/a b.wav");
    EXPECT_EQ(settings.keyer, KeyerChoice::serial);
    EXPECT_EQ(settings.keyer_path, "/dev/ttyUSB0");
    EXPECT_EQ(settings.wave, WaveShape::sine);
    EXPECT_EQ(settings.clock_family, 10);
    EXPECT_EQ(settings.delay, DelayChoice::loop);
    // The same settings object still holds loop from the call above, so paced has to be written by
    // this call and cannot be a default left standing.
    ASSERT_TRUE(parse({{"TAPRIX_DELAY", "paced"}}, settings, error)) << error;
    EXPECT_EQ(settings.delay, DelayChoice::paced);

    // The words not tried above. "auto" picks the device just as an unset variable does, and the
    // two keyer kinds left, log and parport, hand on their path in the same way as serial.
    const struct {
        const char* audio;
        AudioChoice choice;
        const char* keyer;
        KeyerChoice keyer_choice;
        const char* path;
    } cases[] = {
        {"auto", AudioChoice::device, "log:keys.log", KeyerChoice::log, "keys.log"},
        {"none", AudioChoice::none, "parport:/dev/parport0", KeyerChoice::parport, "/dev/parport0"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, so that no row passes on what the row before it left.
        PlatformSettings more;
        ASSERT_TRUE(parse({{"TAPRIX_AUDIO", c.audio}, {"TAPRIX_KEYER", c.keyer}, {"TAPRIX_CLOCK_FAMILY", "8"}}, more,
                          error))
            << error;
        EXPECT_EQ(more.audio, c.choice);
        EXPECT_EQ(more.keyer, c.keyer_choice);
        EXPECT_EQ(more.keyer_path, c.path);
        EXPECT_EQ(more.clock_family, 8);
    }
}

// Values must match exactly: capitals, a leading zero ("08"), a blank at the end ("10 ") and a
// prefix with no path ("wav:") are all refused. "none" is refused for the keyer although it is a
// word for the audio; no keyer is asked for by leaving the variable unset or empty.
TEST(PlatformSettings, UnusableValuesNameTheSetting) {
    const std::pair<const char*, const char*> cases[] = {
        {"TAPRIX_AUDIO", "alsa"},   {"TAPRIX_AUDIO", "wav:"},        {"TAPRIX_AUDIO", "AUTO"},
        {"TAPRIX_KEYER", "none"},   {"TAPRIX_KEYER", "log:"},        {"TAPRIX_KEYER", "parport"},
        {"TAPRIX_KEYER", "serial:"}, {"TAPRIX_WAVE", "saw"},         {"TAPRIX_CLOCK_FAMILY", "08"},
        {"TAPRIX_CLOCK_FAMILY", "5"}, {"TAPRIX_CLOCK_FAMILY", "10 "}, {"TAPRIX_DELAY", "busy"},
        {"TAPRIX_DELAY", "PACED"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        PlatformSettings settings;
        std::string error;
        EXPECT_FALSE(parse({{name, value}}, settings, error));
        // Position 0 means that the message begins with the setting and the refused value as
        // given, so the user sees which variable to change. It must also fit on one line.
        EXPECT_EQ(error.find(std::string("taprix: ") + name + "=" + value), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The numbers behind the words, with accepted rows on their limits: farnsworth:5, sine:1 and
// sine:10, noise -10 and 40. The refused list further down steps just outside them with 4, 0.5,
// 11, -11 and 41.
TEST(PlatformSettings, SpacingRiseTimeNoiseAndFading) {
    const struct {
        const char* spacing;
        SpacingRule rule;
        int16_t overall_cpm;
        const char* wave;
        WaveShape shape;
        // The variable gives the rise time in milliseconds, the style in nanoseconds: "sine:2.5"
        // becomes 2.5 x 1,000,000 = 2,500,000. Without a number, DefaultRampNs holds, for the
        // square wave too.
        int64_t ramp_ns;
        const char* noise;
        bool noisy;
        double snr_db;
    } cases[] = {
        {"", SpacingRule::original, 0, "", WaveShape::square, DefaultRampNs, "", false, 0},
        {"original", SpacingRule::original, 0, "sine", WaveShape::sine, DefaultRampNs, "-10", true, -10},
        {"standard", SpacingRule::standard, 0, "sine:1", WaveShape::sine, 1'000'000, "40", true, 40},
        {"farnsworth:25", SpacingRule::farnsworth, 25, "sine:2.5", WaveShape::sine, 2'500'000, "6.5", true, 6.5},
        {"farnsworth:5", SpacingRule::farnsworth, 5, "sine:10", WaveShape::sine, 10'000'000, "0", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spacing) + " " + c.wave + " " + c.noise);
        PlatformSettings settings;
        std::string error;
        ASSERT_TRUE(parse({{"TAPRIX_SPACING", c.spacing}, {"TAPRIX_WAVE", c.wave}, {"TAPRIX_NOISE", c.noise}},
                          settings, error))
            << error;
        EXPECT_EQ(settings.spacing.rule, c.rule);
        EXPECT_EQ(settings.spacing.overall_cpm, c.overall_cpm);
        const ToneStyle style = tone_style(settings);
        EXPECT_EQ(style.shape, c.shape);
        EXPECT_EQ(style.ramp_ns, c.ramp_ns);
        // The flag is needed beside the number, because 0 dB is a usable ratio: the first row (no
        // noise) and the last (noise "0") both have snr_db 0 and differ only here.
        EXPECT_EQ(style.noise, c.noisy);
        EXPECT_EQ(style.snr_db, c.snr_db);
        EXPECT_FALSE(style.fading);
    }
    // Fading has its own settings object because the rows above leave it unset and expect it off.
    PlatformSettings fading;
    std::string error;
    ASSERT_TRUE(parse({{"TAPRIX_FADING", "7.5"}}, fading, error)) << error;
    EXPECT_TRUE(tone_style(fading).fading);
    EXPECT_EQ(tone_style(fading).fading_s, 7.5);
    const std::pair<const char*, const char*> refused[] = {
        {"TAPRIX_SPACING", "farnsworth"},    {"TAPRIX_SPACING", "farnsworth:4"}, {"TAPRIX_SPACING", "farnsworth:25x"},
        {"TAPRIX_SPACING", "farnsworth:-25"}, {"TAPRIX_SPACING", "Standard"},    {"TAPRIX_SPACING", "farnsworth:1001"},
        {"TAPRIX_WAVE", "sine:0.5"},          {"TAPRIX_WAVE", "sine:11"},         {"TAPRIX_WAVE", "sine:"},
        {"TAPRIX_WAVE", "sine:5ms"},          {"TAPRIX_WAVE", "square:5"},        {"TAPRIX_NOISE", "-11"},
        {"TAPRIX_NOISE", "41"},               {"TAPRIX_NOISE", "10dB"},           {"TAPRIX_NOISE", "nan"},
        {"TAPRIX_NOISE", " 10"},              {"TAPRIX_NOISE", "+10"},            {"TAPRIX_FADING", "0.5"},
        {"TAPRIX_FADING", "61"},              {"TAPRIX_FADING", "slow"},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        PlatformSettings settings;
        std::string error;
        EXPECT_FALSE(parse({{name, value}}, settings, error));
        // Stricter than a match on name and value alone: " cannot be used" has to follow the value
        // directly, so a value such as "farnsworth:25x" is shown whole and not cut at the first
        // bad character.
        EXPECT_EQ(error.find(std::string("taprix: ") + name + "=" + value + " cannot be used"), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The numbers of the settings, read alike in every build and locale: plain
// decimals only, nothing a stray character could make into another value.
TEST(PlatformSettings, DecimalNumbers) {
    // Leading zeros are allowed here ("007.50" is 7.5), unlike in TAPRIX_CLOCK_FAMILY, which
    // refuses "08". Fifteen digits are read and sixteen are refused; a double carries any fifteen
    // decimal digits without loss.
    const std::pair<const char*, double> read[] = {
        {"0", 0}, {"7", 7}, {"-3", -3}, {"2.5", 2.5}, {"0.1", 0.1}, {"-10.25", -10.25}, {"007.50", 7.5},
        {"123456789012345", 123456789012345.0},
    };
    for (const auto& [text, value] : read) {
        // No row expects -1, so a call that returned true without storing a number would be
        // noticed.
        double number = -1;
        EXPECT_TRUE(parse_decimal(text, number)) << text;
        EXPECT_EQ(number, value) << text;
    }
    for (const char* text : {"", "-", ".", ".5", "5.", "1.2.3", "--1", "+1", "1e3", "0x10", "nan", "inf", " 1",
                             "1 ", "1,5", "1234567890123456"}) {
        double number = 42;
        EXPECT_FALSE(parse_decimal(text, number)) << text;
        // A refused text leaves the caller's number alone, so a default put there beforehand
        // survives.
        EXPECT_EQ(number, 42) << text;
    }
}

// The practice record: on by default, off, or a file of the learner's; a
// path that can name no file is refused before anything starts, and nothing
// is created by looking.
TEST(PlatformSettings, PracticeRecordFile) {
    // The second text is the file name that results. "off" gives an empty name, which stands for
    // no record and still passes check_record_file. The words count in small letters only, so "ON"
    // is taken as a file called ON.
    const std::pair<const char*, const char*> usable[] = {
        {"", "TAPRIX.CSV"}, {"on", "TAPRIX.CSV"}, {"off", ""}, {"mine.csv", "mine.csv"}, {"ON", "ON"},
    };
    for (const auto& [value, file] : usable) {
        PlatformSettings settings;
        std::string error;
        ASSERT_TRUE(parse({{"TAPRIX_RECORD", value}}, settings, error)) << error;
        EXPECT_EQ(settings.record_file, file) << value;
        EXPECT_TRUE(check_record_file(settings, error)) << error;
    }
    PlatformSettings unset;
    std::string error;
    ASSERT_TRUE(parse({}, unset, error));
    EXPECT_EQ(unset.record_file, "TAPRIX.CSV");

    testing::TempFolder folder;
    // Made by a relative name and found again through folder at the end, so this relies on
    // TempFolder being the current folder while it lives. The relative paths below are looked up
    // from the same place.
    std::filesystem::create_directory("sub");
    const std::pair<const char*, const char*> refused[] = {
        {"sub", "it is a folder"},
        {"none/record.csv", "its folder does not exist"},
    };
    for (const auto& [value, problem] : refused) {
        PlatformSettings settings;
        // Parsing accepts any path as text; whether a file could be there is found out by
        // check_record_file alone. The two steps must therefore run in this order, and both report
        // through the same error string.
        ASSERT_TRUE(parse({{"TAPRIX_RECORD", value}}, settings, error));
        EXPECT_FALSE(check_record_file(settings, error));
        EXPECT_EQ(error, std::string("taprix: TAPRIX_RECORD=") + value + " cannot be used (on, off or the path of a file; " +
                             problem + ")");
    }
    // The file is missing but its folder exists, which is enough for a record to be started later.
    PlatformSettings inside;
    ASSERT_TRUE(parse({{"TAPRIX_RECORD", "sub/record.csv"}}, inside, error));
    EXPECT_TRUE(check_record_file(inside, error)) << error;
    EXPECT_EQ(folder.file_names(), std::vector<std::string>{"sub"});
}

}  // namespace taprix
