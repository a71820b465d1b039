// The seam's own rules, over back ends that only record what they are asked:
// every entry point but the delay first waits out what is owed, and only a
// wait for the learner starts the schedule afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"

namespace taprix {

namespace {

// What the back ends were asked, in order.
std::vector<std::string> calls;

class RecordingConsole final : public ConsoleBackend {
public:
    void write(std::string_view) override { calls.push_back("write"); }
    bool key_waiting(bool idle) override {
        calls.push_back(idle ? "idle poll" : "poll");
        return typed_ahead;
    }
    int read_key() override {
        calls.push_back("read key");
        return 'E';
    }
    std::string read_line(std::size_t) override {
        calls.push_back("read line");
        return "12";
    }
    [[noreturn]] void end_program() override { throw 0; }
    bool typed_ahead = false;
};

class RecordingClock final : public ClockBackend {
public:
    int32_t seconds() override {
        calls.push_back("seconds");
        return 0;
    }
    void delay_loops(int32_t) override {
        calls.push_back("owe");
        owed_ = true;
    }
    void keep_schedule() override {
        if (owed_) calls.push_back("wait");
        owed_ = false;
    }
    void restart_schedule() override { calls.push_back("restart"); }
    void pause(int64_t) override { calls.push_back("pause"); }
    int32_t stop_count() override {
        calls.push_back("stops");
        return ClockBackend::stop_count();
    }
    int64_t event_time_ns(int64_t) override {
        calls.push_back("stamp");
        return 0;
    }

private:
    bool owed_ = false;
};

class RecordingSound final : public SoundOutput {
public:
    void on(int64_t) override { calls.push_back("on"); }
    void off(int64_t) override { calls.push_back("off"); }
    void set_divisor(uint16_t, int64_t) override { calls.push_back("divisor"); }
    std::string recover() override {
        calls.push_back("recover");
        return {};
    }
};

// A sound device that opens beside the program and has not settled yet.
class StartingSound final : public SoundOutput {
public:
    void on(int64_t) override { calls.push_back("on"); }
    void off(int64_t) override { calls.push_back("off"); }
    void set_divisor(uint16_t, int64_t) override {}
    bool starting() const override { return starting_; }
    void wait_until_started() override {
        calls.push_back("await the sound");
        starting_ = false;
    }

private:
    bool starting_ = true;
};

class RecordingKeying final : public KeyingOutput {
public:
    void write(uint8_t) override { calls.push_back("keying"); }
};

class Seam : public ::testing::Test {
protected:
    void SetUp() override {
        auto recording = std::make_unique<RecordingConsole>();
        console = recording.get();
        install_console(std::move(recording));
        install_clock(std::make_unique<RecordingClock>());
        install_sound(std::make_unique<RecordingSound>());
        install_keying(std::make_unique<RecordingKeying>());
        calls.clear();
    }
    void TearDown() override {
        install_sound(nullptr);
        install_keying(nullptr);
        install_console(nullptr);
        install_clock(nullptr);
    }
    RecordingConsole* console = nullptr;
};

}  // namespace

// After a delay, each entry point's first step is the owed wait, before
// anything reaches a back end; the delay itself only owes, and a sound change
// goes to the sound output at once with its stamp, without waiting.
TEST_F(Seam, EveryEntryPointButTheDelayAndTheBeeperFirstWaitsOutWhatIsOwed) {
    const struct {
        const char* entry;
        std::function<void()> call;
        std::vector<std::string> first_steps;
    } cases[] = {
        {"clear_screen", [] { clear_screen(); }, {"wait", "write"}},
        {"move_cursor", [] { move_cursor(1, 1); }, {"wait", "write"}},
        {"clear_to_end", [] { clear_to_end(); }, {"wait", "write"}},
        {"print_text", [] { print_text("E"); }, {"wait", "write"}},
        {"print_format", [] { print_format("%d", 5); }, {"wait", "write"}},
        {"key_waiting", [] { key_waiting(); }, {"wait", "poll"}},
        {"read_key", [] { read_key(); }, {"wait", "poll"}},
        {"read_key_echo", [] { read_key_echo(); }, {"wait", "poll"}},
        {"read_line", [] { read_line(10); }, {"wait", "recover"}},
        {"time", [] { time(); }, {"wait", "seconds"}},
        {"stop_count", [] { stop_count(); }, {"wait", "stops"}},
        {"hold_message", [] { hold_message(); }, {"wait", "pause"}},
        {"beeper_on", [] { beeper_on(); }, {"stops", "stamp", "on", "stops"}},
        {"beeper_off", [] { beeper_off(); }, {"stops", "stamp", "off", "stops"}},
        {"beeper_set_divisor", [] { beeper_set_divisor(2496); }, {"stops", "stamp", "divisor", "stops"}},
        {"printer_data_write", [] { printer_data_write(0xFF); }, {"wait", "stops", "stamp", "keying"}},
        {"delay_loops", [] { delay_loops(320); }, {"owe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        console->typed_ahead = true;
        delay_loops(320);
        calls.clear();
        c.call();
        ASSERT_GE(calls.size(), c.first_steps.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(c.first_steps.size())),
                  c.first_steps);
        key_waiting();  // nothing is left owed for the next case
    }
}

// The program tells the clock when it waited for the learner: a key typed
// ahead keeps the schedule, a key that had to be waited for starts a new one,
// and so does every line read and every poll of a row of polls at a prompt
// (the first poll after other work is one made inside a sending).
TEST_F(Seam, OnlyAWaitForTheLearnerRestartsTheSchedule) {
    const struct {
        const char* what;
        bool typed_ahead;
        std::function<void()> steps;
        std::vector<std::string> calls;
    } cases[] = {
        {"a key typed ahead", true, [] { read_key(); }, {"poll", "read key"}},
        {"a key waited for", false, [] { read_key(); }, {"poll", "recover", "restart", "read key"}},
        {"a line", true, [] { read_line(10); }, {"recover", "restart", "read line"}},
        {"a poll inside a sending", false, [] { delay_loops(320), key_waiting(); }, {"owe", "wait", "poll"}},
        {"polls at a prompt", false, [] { key_waiting(), key_waiting(); },
         {"poll", "recover", "restart", "idle poll"}},
        {"the seconds clock between polls", false, [] { key_waiting(), time(), key_waiting(); },
         {"poll", "seconds", "recover", "restart", "idle poll"}},
        {"a write between polls", false, [] { key_waiting(), print_text("E"), key_waiting(); },
         {"poll", "write", "poll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console->typed_ahead = c.typed_ahead;
        print_text("");  // work done before: the next poll is no idle one
        calls.clear();
        c.steps();
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace taprix

namespace taprix {

// A sound output still starting (a device opening beside the program) is
// waited for before the first sounding, after what is owed, and before a
// measurement reads the count of stops; the wait counts as a stop, so that
// the schedule starts afresh after it and no measurement spans it.
TEST_F(Seam, TheFirstSoundingWaitsForASoundOutputStillStartingAsForAStop) {
    for (const bool measured : {false, true}) {
        SCOPED_TRACE(measured ? "a measured sending" : "a sending");
        delay_loops(320);
        install_sound(std::make_unique<StartingSound>());
        calls.clear();
        RecordingClock counter;  // the program's count of stops, as any clock reads it
        const int32_t stops = counter.ClockBackend::stop_count();
        if (measured) stop_count();
        delay_loops(320);
        beeper_on();
        delay_loops(320);
        const std::vector<std::string> waited = {"wait", "await the sound"};
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), waited);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "await the sound"), 1);
        EXPECT_EQ(counter.ClockBackend::stop_count(), stops + 1);
        key_waiting();
    }
}

}  // namespace taprix
