// Random key streams through the whole program, from start-up, on the fake
// platform: every byte value, long lines, escape sequences and bursts typed
// while a text sounds. Each case is seeded, so a failure names the seed that
// reproduces it (TAPRIX_KEY_FUZZ_SEED=n runs that case alone;
// TAPRIX_KEY_FUZZ_CASES=n runs more).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "core/records.h"
#include "platform/platform.h"
#include "shell/state_files.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace taprix {

namespace {

namespace fs = std::filesystem;

const char* const StateFiles[] = {"TAPRIX.PAR", "TAPRIX.NIG", "TAPRIX.CHK"};
constexpr double TrailerSeconds = 120;  // virtual time at which the way out is typed

bool is_state_file(const std::string& name) {
    for (const char* state : StateFiles)
        if (name == state) return true;
    return false;
}

struct Case {
    std::mt19937 random;
    explicit Case(uint32_t seed) : random(seed) {}
    int below(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
};

// Keys a learner (or a cat) might type: menu numbers and drill answers often,
// any byte value, long lines, escape sequences, bursts while a text sounds.
void script_keys(Case& c, testing::FakePlatform& fake) {
    static const std::string likely = "123456789qQrRyYnN@ \r\r\r0aeEt*";
    const int chunks = 20 + c.below(120);
    // Bursts come at growing virtual times, so none waits for something that
    // never comes (keys timed by units would wait forever at an idle prompt).
    double burst_seconds = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        switch (c.below(10)) {
        case 0: {  // any byte values
            std::string bytes;
            for (int i = c.below(12); i >= 0; --i) bytes.push_back(static_cast<char>(c.below(256)));
            fake.type(bytes);
            break;
        }
        case 1: {  // a long line, then Return
            std::string line;
            for (int i = 100 + c.below(300); i > 0; --i) line.push_back(static_cast<char>(32 + c.below(95)));
            fake.type(line + "\r");
            break;
        }
        case 2: fake.type_key(NonMorseKey); break;
        case 3: {  // a burst that comes while something sounds
            std::string burst;
            for (int i = 1 + c.below(8); i > 0; --i) burst.push_back(likely[static_cast<std::size_t>(c.below(static_cast<int>(likely.size())))]);
            burst_seconds += 0.05 + c.below(3000) / 1000.0;
            fake.type_at_seconds(burst_seconds, burst);
            break;
        }
        case 4: {  // a number answer for a prompt
            fake.type(std::to_string(c.below(60) - 5) + "\r");
            break;
        }
        default: {
            std::string keys;
            for (int i = c.below(4); i >= 0; --i) keys.push_back(likely[static_cast<std::size_t>(c.below(static_cast<int>(likely.size())))]);
            fake.type(keys);
        }
        }
    }
}

// Keys that get out of any drill, prompt or menu back to the main menu, in a
// random order: a fixed pattern can keep meeting a loop in step (a sender that
// eats every second key would then never see the Space that ends the check).
std::string way_out(Case& c) {
    static const char keys[] = {'q', '@', ' ', '\r'};
    std::string out;
    for (int i = 0; i < 480; ++i) out.push_back(keys[c.below(4)]);
    return out;
}

struct SavedState {
    Settings settings;
    WeakCharList weak;
    WordCheckFlags flags;
};

SavedState current_state() { return {settings, weak_chars, word_flags}; }

void expect_same_state(const SavedState& saved, const SavedState& read, uint32_t seed) {
    const Settings& a = saved.settings;
    const Settings& b = read.settings;
    EXPECT_EQ(a.calibration, b.calibration) << "seed " << seed;
    EXPECT_EQ(a.tone_hz, b.tone_hz) << "seed " << seed;
    EXPECT_EQ(a.speed_cpm, b.speed_cpm) << "seed " << seed;
    EXPECT_EQ(a.block_chars, b.block_chars) << "seed " << seed;
    EXPECT_EQ(a.block_count, b.block_count) << "seed " << seed;
    EXPECT_EQ(a.char_kind, b.char_kind) << "seed " << seed;
    EXPECT_EQ(a.text_repeat, b.text_repeat) << "seed " << seed;
    EXPECT_EQ(a.text_file_name, b.text_file_name) << "seed " << seed;
    EXPECT_EQ(saved.weak.count, read.weak.count) << "seed " << seed;
    EXPECT_EQ(saved.weak.miss_counts, read.weak.miss_counts) << "seed " << seed;
    EXPECT_EQ(std::string(saved.weak.chars.data(), WeakCharCapacity),
              std::string(read.weak.chars.data(), WeakCharCapacity))
        << "seed " << seed;
    EXPECT_EQ(saved.flags.used, read.flags.used) << "seed " << seed;
    EXPECT_EQ(saved.flags.used_count, read.flags.used_count) << "seed " << seed;
}

void run_case(uint32_t seed) {
    Case c(seed);
    testing::TempFolder folder;
    testing::copy_bundled_data(folder.path());
    testing::FakePlatform fake;
    if (c.chance(90)) {
        folder.write("TAPRIX.PAR", "75\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
        fake.set_unit_time(20000000);  // 20 ms a unit: a text sounds for seconds, as bursts come
    } else {
        std::filesystem::remove(folder.path() / "TAPRIX.PAR");  // the bundled one
        fake.set_unit_time(0, 10000000);  // no settings: one short trial calibrates
    }
    if (c.chance(40)) {
        std::string nig(152, '\0');
        nig[0] = static_cast<char>(c.below(51));
        for (std::size_t i = 2; i < nig.size(); ++i) nig[i] = static_cast<char>(c.below(i < 102 ? 8 : 128));
        folder.write("TAPRIX.NIG", nig);
    }
    if (c.chance(40)) {
        std::string chk(6000, '\0');
        for (std::size_t i = 0; i < chk.size(); i += 2) chk[i] = static_cast<char>(c.chance(20) ? 1 : 0);
        folder.write("TAPRIX.CHK", chk);
    }
    const auto before = testing::folder_contents(folder.path());
    const bool quits = c.chance(60);

    script_keys(c, fake);
    fake.type_at_seconds(TrailerSeconds, way_out(c) + (quits ? "9" : ""));

    bool ended = false;
    try {
        fake.run_program();
        ended = true;
    } catch (const testing::ScriptExhausted& waiting) {
        ASSERT_EQ(std::string(waiting.what()).find("time limit"), std::string::npos)
            << "seed " << seed << ": the program ran on without input: " << waiting.what() << "\n"
            << fake.screen_text();
    }
    // Whatever the program waits for, no tone and no keying line is left on.
    bool tone_on = false;
    for (const auto& event : fake.beeper_events()) tone_on = event.kind == testing::KeyEvent::beeper_on;
    EXPECT_FALSE(tone_on) << "seed " << seed;
    const auto printer = fake.printer_events();
    if (!printer.empty()) {
        EXPECT_EQ(printer.back().value, 0) << "seed " << seed;
    }

    const bool saved = ended && fake.transcript().find("\nプログラム正常終了\n") != std::string::npos;
    const auto after = testing::folder_contents(folder.path());
    for (const auto& [name, bytes] : after) {
        if (saved && is_state_file(name)) continue;
        ASSERT_TRUE(before.count(name)) << "seed " << seed << ": new file " << name;
        EXPECT_EQ(before.at(name), bytes) << "seed " << seed << ": " << name << " changed";
    }
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(after.count(name)) << "seed " << seed << ": " << name << " was removed";
    if (!saved) return;

    for (const char* name : StateFiles) ASSERT_TRUE(folder.exists(name)) << "seed " << seed << ": " << name;
    EXPECT_EQ(fake.transcript().find("ファイルが書き込めません"), std::string::npos) << "seed " << seed;
    const SavedState at_end = current_state();
    reset_records();
    load_settings();
    load_weak_char_list();
    load_word_check_flags();
    expect_same_state(at_end, current_state(), seed);
}

int environment_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

}  // namespace

TEST(KeyboardFuzz, RandomKeyStreamsNeitherCrashNorHangNorTouchStateFilesBeforeMenu9) {
    if (const char* one = std::getenv("TAPRIX_KEY_FUZZ_SEED")) {
        run_case(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)));
        return;
    }
    const int cases = environment_number("TAPRIX_KEY_FUZZ_CASES", 100);
    for (int seed = 1; seed <= cases && !HasFatalFailure(); ++seed) run_case(static_cast<uint32_t>(seed));
}

}  // namespace taprix
