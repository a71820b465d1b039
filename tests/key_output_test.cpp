// key_down, key_up and set_tone over the platform operations, and the log
// keyer that records the printer data lines.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/records.h"
#include "engine/key_output.h"
#include "platform/backend.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

using testing::KeyEvent;

// The divisors fit an input clock of 1,996,800 Hz for family 8 and 2,457,600 Hz for family 10,
// divided by the tone and cut down, not rounded: 1996800 / 3000 = 665.6 gives 665, and 2457600 /
// 2000 = 1228.8 gives 1228.
TEST(KeyOutput, ToneDivisorsOnBothClockFamilies) {
    testing::FakePlatform fake;
    const struct {
        int16_t hz;
        int family;
        int divisor;
    } cases[] = {
        {400, 8, 4992}, {800, 8, 2496}, {2000, 8, 998}, {400, 10, 6144}, {800, 10, 3072}, {2000, 10, 1228},
        {3000, 8, 665},  // above the menu's range, programmed as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, family " << c.family);
        set_clock_family(c.family);
        // Cleared after the family is set, so that the count of 1 below covers set_tone alone.
        fake.clear_events();
        set_tone(c.hz);
        ASSERT_EQ(fake.events().size(), 1u);
        EXPECT_EQ(fake.events()[0].kind, KeyEvent::divisor);
        EXPECT_EQ(fake.events()[0].value, c.divisor);
    }
    // The last row already ends on family 8; this keeps it so for later tests when rows are added
    // or reordered.
    set_clock_family(8);
}

// The beeper only with a tone above 0; the printer lines only with printer keying.
TEST(KeyOutput, KeyDownAndUpFollowToneAndPrinterKeying) {
    testing::FakePlatform fake;
    const struct {
        int16_t tone;
        int16_t keying;
        std::vector<std::pair<KeyEvent::Kind, int>> events;
    } cases[] = {
        {800, 0, {{KeyEvent::beeper_on, 0}, {KeyEvent::beeper_off, 0}}},
        {800, 1, {{KeyEvent::beeper_on, 0}, {KeyEvent::printer, 0xFF}, {KeyEvent::beeper_off, 0}, {KeyEvent::printer, 0}}},
        {-1, 1, {{KeyEvent::printer, 0xFF}, {KeyEvent::printer, 0}}},
        {0, 1, {{KeyEvent::printer, 0xFF}, {KeyEvent::printer, 0}}},
        {-1, 0, {}},
    };
    // Tones 0 and -1 must both keep the beeper silent, and with keying 0 as well no event may come
    // at all. With both outputs on, the beeper comes before the printer lines, on the way down and
    // on the way up.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tone " << c.tone << ", keying " << c.keying);
        settings.tone_hz = c.tone;
        settings.printer_keying = c.keying;
        fake.clear_events();
        key_down();
        key_up();
        // Only kind and value are kept, so the whole sequence is compared at once: a missing,
        // extra or swapped event fails.
        std::vector<std::pair<KeyEvent::Kind, int>> seen;
        for (const KeyEvent& event : fake.events()) seen.emplace_back(event.kind, event.value);
        EXPECT_EQ(seen, c.events);
    }
}

namespace {

std::vector<std::string> log_lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes the last two characters, the hex byte. A line shorter than that would make substr throw,
// as the start wraps round to a huge number.
std::vector<std::string> logged_bytes(const std::vector<std::string>& lines) {
    std::vector<std::string> bytes;
    for (const std::string& line : lines) bytes.push_back(line.substr(line.size() - 2));
    return bytes;
}

}  // namespace

TEST(LogKeying, OneLinePerWriteAndEndsAtZero) {
    testing::TempFolder folder;
    std::string error;
    auto keying = open_log_keying("keys.log", error);
    ASSERT_TRUE(keying) << error;
    // Logged although nothing was keyed before it: a line stands for a write, not for a change.
    keying->write(0x00);
    keying->write(0xFF);
    // Each line is in the file at once, before anything is closed.
    EXPECT_EQ(logged_bytes(log_lines(folder.read("keys.log"))), (std::vector<std::string>{"00", "FF"}));
    keying->write(0x5A);
    keying->close();  // the lines were not 0: a last 00
    // A second close must not add another 00.
    keying->close();
    keying->emergency_zero();  // closed: nothing more
    const std::vector<std::string> lines = log_lines(folder.read("keys.log"));
    EXPECT_EQ(logged_bytes(lines), (std::vector<std::string>{"00", "FF", "5A", "00"}));
    const std::regex form(R"(\d+\.\d{6} [0-9A-F]{2})");
    double previous = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        // stod stops at the space, so only the time is read. Equal times pass, as two writes may
        // fall in the same microsecond.
        const double seconds = std::stod(line);
        EXPECT_GE(seconds, previous);
        previous = seconds;
    }
}

TEST(LogKeying, EmergencyZeroAndCloseAtZeroAddsNothing) {
    testing::TempFolder folder;
    std::string error;
    auto keying = open_log_keying("keys.log", error);
    ASSERT_TRUE(keying) << error;
    keying->write(0xFF);
    keying->emergency_zero();
    // The line is already at 0, yet this write is logged. It gives the second 00 expected below;
    // close then finds the last byte at 0 and adds none.
    keying->write(0x00);
    keying->close();
    EXPECT_EQ(logged_bytes(log_lines(folder.read("keys.log"))), (std::vector<std::string>{"FF", "00", "00"}));
}

TEST(LogKeying, UnwritablePathIsOneLine) {
    testing::TempFolder folder;
    std::string error;
    EXPECT_FALSE(open_log_keying("no/such/folder/keys.log", error));
    // Position 0 means that the message starts with this text, the path as given included; what
    // follows the path is left open.
    EXPECT_EQ(error.find("taprix: TAPRIX_KEYER=log:no/such/folder/keys.log"), 0u) << error;
}

}  // namespace taprix
