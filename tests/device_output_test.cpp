// The sound device output over a back end that stands in for a system's
// sound library: one that answers at once and settles later, one that finds
// nothing, one that never returns (a stopped sound server), one whose
// stream ends and comes back. What the program thread sees, and that it is
// never held longer than the output's own bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/device_feed.h"

namespace taprix {

namespace {

using Clock = std::chrono::steady_clock;

// A gate the test opens; the back end's calls wait at it.
struct Gate {
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return opened; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

struct Script {
    // open_stream: answers (or not), waits at the gate, then says how it went.
    bool answers = true;
    std::shared_ptr<Gate> settle = std::make_shared<Gate>();
    DeviceBackEnd::Opened result = DeviceBackEnd::Opened::playing;
    std::string error;
    std::atomic<int> opens{0};
    std::atomic<bool> lost{false};
    std::atomic<bool> opening{false};
};

class ScriptedBackEnd final : public DeviceBackEnd {
public:
    explicit ScriptedBackEnd(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    Opened open_stream(DeviceFeeds& feeds, std::string& error) override {
        script_->opening = true;
        feeds.make(48000, 512);
        if (script_->answers) feeds.answered();
        script_->settle->pass();
        script_->opening = false;
        ++script_->opens;
        script_->lost = false;
        error = script_->error;
        return script_->result;
    }
    bool stream_lost() override { return script_->lost; }
    void close_stream() override {}

private:
    std::shared_ptr<Script> script_;
};

std::unique_ptr<FeedSoundOutput> output_over(const std::shared_ptr<Script>& script) {
    return std::make_unique<FeedSoundOutput>(std::make_unique<ScriptedBackEnd>(script), WaveShape::square, 8);
}

// Polls `done` for up to five seconds (the device thread looks every 100 ms).
template <typename Done>
bool eventually(Done done) {
    for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (done()) return true;
    return done();
}

}  // namespace

// The device answers and settles later: open() does not wait for it; a
// sounding does (and then no longer), and nothing is said.
TEST(DeviceOutput, OpenReturnsOnceTheDeviceAnsweredAndASoundingWaitsForItToSettle) {
    auto script = std::make_shared<Script>();
    auto sound = output_over(script);
    std::string error;
    ASSERT_TRUE(sound->open(error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(script->opening) << "open() waited for the device to settle";
    EXPECT_TRUE(sound->starting());
    std::thread settler([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        script->settle->open();
    });
    sound->wait_until_started();
    EXPECT_FALSE(script->opening);
    EXPECT_FALSE(sound->starting());
    EXPECT_EQ(sound->recover(), "");
    settler.join();
    sound->close();
}

// Nothing to play on, known at once: no output, one line.
TEST(DeviceOutput, NoDeviceIsNoOutputAndOneLine) {
    auto script = std::make_shared<Script>();
    script->answers = false;
    script->result = DeviceBackEnd::Opened::no_device;
    script->settle->open();
    std::string error;
    EXPECT_FALSE(output_over(script)->open(error));
    EXPECT_EQ(error, "taprix: no sound device could be opened; running silent");
}

// A library call that never returns (ALSA's pulse plugin with a stopped
// server): the program goes on after the answer limit, silent, with its
// line; nothing waits for the device again, and the end is not held.
TEST(DeviceOutput, ADeviceThatNeverAnswersHoldsTheProgramOnlyForTheAnswerLimit) {
    auto script = std::make_shared<Script>();
    script->answers = false;
    auto sound = output_over(script);
    std::string error;
    const auto opened_at = Clock::now();
    ASSERT_TRUE(sound->open(error));
    EXPECT_GE(Clock::now() - opened_at, std::chrono::nanoseconds(FeedSoundOutput::AnswerLimitNs));
    EXPECT_EQ(error, "taprix: the sound device does not answer; running silent until it does");
    EXPECT_FALSE(sound->starting());
    sound->on(0);  // goes nowhere, holds nothing
    EXPECT_EQ(sound->late_limit_ns(), 0);
    EXPECT_EQ(sound->recover(), "");
    sound->close();  // at most its own limit, with the device thread still stuck
    EXPECT_TRUE(script->opening);
    script->settle->open();  // the device thread may end now
}

// The device answered but its stream did not play after all: said once, at
// a wait for the learner.
TEST(DeviceOutput, AFailureKnownOnlyAfterTheStartIsSaidOnceAtAWaitForTheLearner) {
    auto script = std::make_shared<Script>();
    script->result = DeviceBackEnd::Opened::not_playing;
    script->error = "taprix: the sound device does not play; running silent";
    auto sound = output_over(script);
    std::string error;
    ASSERT_TRUE(sound->open(error));
    EXPECT_EQ(error, "");
    script->settle->open();
    sound->wait_until_started();
    EXPECT_EQ(sound->recover(), script->error);
    EXPECT_EQ(sound->recover(), "");
    sound->close();
}

// A stream that ends on its own is said once and opened again by the device
// thread, without the program asking; a second loss is said again.
TEST(DeviceOutput, ALostStreamIsSaidOnceAndOpenedAgainOnItsOwn) {
    auto script = std::make_shared<Script>();
    script->settle->open();
    auto sound = output_over(script);
    std::string error;
    ASSERT_TRUE(sound->open(error));
    sound->wait_until_started();
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        const int opens = script->opens;
        script->lost = true;
        ASSERT_TRUE(eventually([&] { return script->opens > opens; }));
        EXPECT_EQ(sound->recover(), "taprix: the sound device was lost; it is opened again once it is back");
        EXPECT_EQ(sound->recover(), "");
    }
    DeviceSoundReport report{};
    ASSERT_TRUE(device_sound_report(sound.get(), report));
    EXPECT_EQ(report.opens, 3);
    sound->close();
}

// How a route that costs something is looked for again: 2 s, then doubling
// up to 64 s, from the shortest again once it was found; a cheap one every 2 s.
TEST(DeviceOutput, RetriesOfACostlyRouteBackOffAndACheapOneDoNot) {
    constexpr int64_t s = 1'000'000'000;
    RetrySchedule costly(true), cheap(false);
    EXPECT_TRUE(costly.due(0));
    int64_t now = 0;
    for (const int64_t interval : {2, 4, 8, 16, 32, 64, 64}) {
        costly.failed(now);
        cheap.failed(now);
        EXPECT_FALSE(costly.due(now + interval * s - 1));
        EXPECT_TRUE(costly.due(now + interval * s));
        EXPECT_TRUE(cheap.due(now + 2 * s));
        now += interval * s;
    }
    costly.found();
    costly.failed(now);
    EXPECT_TRUE(costly.due(now + 2 * s));
}

}  // namespace taprix
