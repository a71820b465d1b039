// The sound device output over a back end that stands in for a system's
// sound library: one that answers at once and settles later, one that finds
// nothing, one that never returns (a stopped sound server), one whose
// stream ends and comes back, one whose stream stops asking for samples.
// What the program thread sees, what the end says, and that the program
// thread is never held longer than the output's own bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_feed.h"
#include "platform/system.h"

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
    // A sound server stopped with its socket open: the stream asks for
    // nothing and is not lost, and a new one does not answer.
    std::atomic<bool> frozen{false};
    std::atomic<int64_t> closed_ns{0};  // when a stream was last closed
};

// Its stream asks for a buffer every 10 ms while it plays.
class ScriptedBackEnd final : public DeviceBackEnd {
public:
    explicit ScriptedBackEnd(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedBackEnd() override { close_stream(); }
    Opened open_stream(DeviceFeeds& feeds, std::string& error) override {
        if (script_->frozen) {
            error = "taprix: the sound server does not answer; running silent";
            return Opened::not_playing;
        }
        script_->opening = true;
        DeviceFeed& feed = feeds.make(48000, 512);
        feed.begin_warm_up();  // a latency, so that late_limit_ns() tells whether it plays
        if (script_->answers) feeds.answered();
        script_->settle->pass();
        script_->opening = false;
        ++script_->opens;
        script_->lost = false;
        error = script_->error;
        if (script_->result == Opened::playing) play(feed);
        return script_->result;
    }
    bool stream_lost() override { return script_->lost; }
    void close_stream() override {
        if (!player_.joinable()) return;
        playing_ = false;
        player_.join();
        script_->closed_ns = monotonic_ns();
    }

private:
    void play(DeviceFeed& feed) {
        playing_ = true;
        player_ = std::thread([this, &feed] {
            std::vector<int16_t> buffer(480);
            for (; playing_; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
                if (!script_->frozen) feed.fill(buffer.data(), buffer.size(), monotonic_ns() + 50'000'000, false);
        });
    }

    std::shared_ptr<Script> script_;
    std::atomic<bool> playing_{false};
    std::thread player_;
};

std::unique_ptr<FeedSoundOutput> output_over(const std::shared_ptr<Script>& script) {
    return std::make_unique<FeedSoundOutput>(std::make_unique<ScriptedBackEnd>(script), WaveShape::square, 8);
}

// An output whose device answers and settles at once, started.
std::unique_ptr<FeedSoundOutput> started_output(const std::shared_ptr<Script>& script) {
    script->settle->open();
    auto sound = output_over(script);
    std::string error;
    EXPECT_TRUE(sound->open(error));
    sound->wait_until_started();
    return sound;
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
    auto sound = started_output(script);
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

// A stream that stops asking for samples while it plays (a sound server
// stopped with its socket open) is taken as lost once the stall limit has
// passed, said once, and opened again once the server answers; the program
// thread posts into it meanwhile without being held.
TEST(DeviceOutput, AStreamThatStopsAskingForSamplesIsTakenAsLostAndOpenedAgain) {
    auto script = std::make_shared<Script>();
    auto sound = started_output(script);
    ASSERT_GT(sound->late_limit_ns(), 0);
    const int64_t frozen_ns = monotonic_ns();
    script->frozen = true;
    ASSERT_TRUE(eventually([&] { return script->closed_ns > 0; })) << "a stream that asks for nothing plays on";
    EXPECT_GE(script->closed_ns - frozen_ns, FeedSoundOutput::StallLimitNs);
    const auto posting = Clock::now();
    for (int edge = 0; edge < 100; ++edge) sound->on(monotonic_ns()), sound->off(monotonic_ns());
    EXPECT_LT(Clock::now() - posting, std::chrono::milliseconds(100));
    EXPECT_EQ(sound->late_limit_ns(), 0);
    EXPECT_EQ(sound->recover(), "taprix: the sound device was lost; it is opened again once it is back");
    script->frozen = false;
    ASSERT_TRUE(eventually([&] { return script->opens == 2; }));
    EXPECT_EQ(sound->recover(), "");
    EXPECT_TRUE(eventually([&] { return sound->late_limit_ns() > 0; }));
    sound->close();
}

// The end repeats a line said about running silent only while it holds: a
// device that did not answer at the start, or was lost, and plays again by
// the end is not said to be silent then.
TEST(DeviceOutput, TheEndSaysTheDeviceIsSilentOnlyIfItStillIs) {
    const std::string not_answering = "taprix: the sound device does not answer; running silent until it does";
    const std::string lost = "taprix: the sound device was lost; it is opened again once it is back";
    struct Case {
        const char* name;
        bool lost;         // answered at the start and was lost, rather than not answering
        bool back;         // plays again by the end
        bool told_before;  // the loss was said at a wait for the learner
        std::string said_at_end;
    };
    for (const Case& c : {Case{"did not answer, still not", false, false, false, not_answering},
                          Case{"did not answer, then played", false, true, false, ""},
                          Case{"lost and told, not back", true, false, true, lost},
                          Case{"lost, not yet told, not back", true, false, false, lost},
                          Case{"lost and told, back", true, true, true, ""}}) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<Script>();
        script->answers = c.lost;
        if (c.lost) script->settle->open();
        auto sound = output_over(script);
        std::string error;
        ASSERT_TRUE(sound->open(error));
        EXPECT_EQ(error, c.lost ? "" : not_answering);
        if (c.lost) {
            sound->wait_until_started();
            script->frozen = true;
            script->lost = true;
            ASSERT_TRUE(eventually([&] { return script->closed_ns > 0; }));
            if (c.told_before) {
                EXPECT_EQ(sound->recover(), lost);
            }
        }
        if (c.back) {
            script->frozen = false;
            script->settle->open();
            ASSERT_TRUE(eventually([&] { return sound->late_limit_ns() > 0; }));
        }
        EXPECT_EQ(sound->end_notice(), c.said_at_end);
        sound->close();
        script->settle->open();  // a device thread still waiting for its stream may end now
    }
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
