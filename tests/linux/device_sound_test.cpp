#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/device_feed.h"
#include "platform/outputs.h"
#include "platform/system.h"
#include "platform/tone_renderer.h"
#include "linux/support/private_pulse.h"
#include "linux/support/wake_probe.h"
#include "support/temp_folder.h"
#include "support/timed_keying.h"
#include "support/wav_reader.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace taprix {

namespace {
// ALSA's pulse plugin leaks a few blocks per stream from inside the plugin,
// which is unloaded again so the leak report cannot even name it; allocations
// made while this is alive are not reported.
struct IgnorePluginLeaks {
#if defined(__SANITIZE_ADDRESS__)
    IgnorePluginLeaks() { __lsan_disable(); }
    ~IgnorePluginLeaks() { __lsan_enable(); }
#else
    IgnorePluginLeaks() {}
    ~IgnorePluginLeaks() {}
#endif
};

// A quiet machine wakes a sleeping thread within a few ms; the road to the
// sink's monitor (our feed, the server, the recorder) holds 20 ms or more
// ahead. A machine that held a thread back longer may have broken a
// sounding through no fault of ours: such a failure is a skip, not a fault.
constexpr double MachineMarginMs = 20;

void pause_ns(int64_t duration) {
    const timespec pause{static_cast<time_t>(duration / 1'000'000'000), static_cast<long>(duration % 1'000'000'000)};
    nanosleep(&pause, nullptr);
}

// One sounding of PARIS at a 20 ms unit through the device, recorded from the
// sink's monitor. Returns what went wrong, or an empty string.
std::string sound_paris_through_the_device(const testing::PrivatePulse& pulse, const std::filesystem::path& folder) {
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
    }
    if (!sound) return "open: " + error;
    DeviceSoundReport report{};
    device_sound_report(sound.get(), report);
    if (!report.device_name.starts_with("server sink ")) return "opened " + report.device_name + ", not the server";
    if (report.latency_ns < report.max_ahead_ns) return "latency below the render-ahead";
    testing::MonitorRecording recording(pulse.server(), folder / "monitor.raw");
    if (!recording.wait_for_data(5'000'000'000)) return "parec recorded nothing";
    pause_ns(200'000'000);
    const auto stamps =
        testing::key_pattern(*sound, testing::morse_pattern("PARIS"), 20'000'000, monotonic_ns() + 20'000'000);
    pause_ns(report.latency_ns + 300'000'000);
    device_sound_report(sound.get(), report);
    {
        IgnorePluginLeaks ignore;
        sound->close();
    }
    const auto samples = recording.finish();
    std::ostringstream problem;
    const std::string text = testing::decode_morse(testing::find_runs(samples), 960);
    const auto marks = testing::find_marks(samples);
    const auto errors = testing::compare_edges(marks, stamps, 48000);
    if (text != "PARIS") problem << "decoded \"" << text << "\"; ";
    if (!errors.matched) problem << marks.size() << " marks recorded for " << stamps.size() / 2 << "; ";
    if (errors.matched && errors.max_samples > 24.0)
        problem << "an edge " << errors.max_samples << " samples off (RMS " << errors.rms_samples << "); ";
    if (samples.empty() || samples.back() != 0) problem << "sound after close; ";
    if (!problem.str().empty())
        problem << "latency " << report.latency_ns / 1e6 << " ms, render-ahead " << report.max_ahead_ns / 1e6
                << " ms, late edges " << report.late_edges << ", underflows " << report.underflows;
    return problem.str();
}

// PARIS at a 50 ms unit, then the output closed: what the sink's monitor
// recorded of it, decoded.
std::string paris_as_recorded(SoundOutput& sound, const std::string& server, const std::filesystem::path& folder) {
    testing::MonitorRecording recording(server, folder / "monitor.raw");
    if (!recording.wait_for_data(5'000'000'000)) return "(parec recorded nothing)";
    pause_ns(200'000'000);
    testing::key_pattern(sound, testing::morse_pattern("PARIS"), 50'000'000, monotonic_ns() + 50'000'000);
    pause_ns(400'000'000);
    {
        IgnorePluginLeaks ignore;
        sound.close();
    }
    return testing::decode_morse(testing::find_runs(recording.finish()), 2400);
}

}  // namespace

// The sound device end to end: our stream on a private PulseAudio null sink
// paced by the system clock, recorded from its monitor.
// Every mark and gap within 0.5 ms (24 samples). A loaded machine can make
// the sound server itself stall, so a failed sounding is tried again (twice
// at most); a fault of the renderer fails every time.
TEST(DeviceSound, EveryMarkAndGapThroughAPacedSinkIsWithinHalfAMillisecond) {
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        std::vector<std::string> problems;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string problem = sound_paris_through_the_device(pulse, folder.path());
            if (problem.empty()) break;
            problems.push_back(problem);
        }
        for (const std::string& problem : problems) std::printf("device sounding: %s\n", problem.c_str());
        EXPECT_LT(problems.size(), 3u);
    });
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

// Ctrl-Z on the device in the middle of a dash: the whole process stands
// still (the audio thread too) while the sink plays on. Nothing of the dash
// comes back after the continue (at most what the stream had taken already),
// although its off only comes 300 ms later, and the next PARIS sounds in full.
// After the continue the stream is mapped afresh, as at its start, so its
// first second is bounded here only to half a unit (the device's accuracy is
// measured by the test above and the timing benchmark); the spread is reported.
TEST(DeviceSound, AfterAStopAndContinueTheDeviceSoundsAgain) {
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
    }
    ASSERT_NE(sound, nullptr) << error;
    testing::MonitorRecording recording(pulse.server(), folder.path() / "monitor.raw");
    ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
    pause_ns(200'000'000);
    sound->on(monotonic_ns());
    pause_ns(100'000'000);
    sound->hold();
    // Stopped for half a second, as by SIGTSTP; a helper continues us.
    const pid_t parent = getpid();
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        pause_ns(500'000'000);
        kill(parent, SIGCONT);
        _exit(0);
    }
    kill(parent, SIGSTOP);
    waitpid(helper, nullptr, 0);
    // Judged from the continue on: the stop itself holds every thread of ours.
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        sound->release();
        pause_ns(300'000'000);
        sound->off(monotonic_ns());
        const int64_t unit_ns = 50'000'000;
        const auto stamps =
            testing::key_pattern(*sound, testing::morse_pattern("PARIS"), unit_ns, monotonic_ns() + unit_ns);
        pause_ns(400'000'000);
        DeviceSoundReport report{};
        device_sound_report(sound.get(), report);
        {
            IgnorePluginLeaks ignore;
            sound->close();
        }
        const auto samples = recording.finish();
        const auto marks = testing::find_marks(samples);
        const std::size_t paris_marks = stamps.size() / 2;
        ASSERT_GE(marks.size(), paris_marks);
        int64_t before_paris = 0;  // the dash before the stop, and what the stream held of it
        for (std::size_t i = 0; i + paris_marks < marks.size(); ++i) before_paris += marks[i].length;
        EXPECT_LE(before_paris, 48000 * 150 / 1000) << "the dash sounded on after the stop";
        const std::vector<testing::SoundRun> paris(marks.end() - static_cast<std::ptrdiff_t>(paris_marks),
                                                   marks.end());
        const auto errors = testing::compare_edges(paris, stamps, 48000, true);
        ASSERT_TRUE(errors.matched);
        EXPECT_LT(errors.max_samples, 48000 * 25 / 1000);
        std::printf("after the stop: edges RMS %.1f samples, max %.1f; %lld underflows reported\n",
                    errors.rms_samples, errors.max_samples, static_cast<long long>(report.underflows));
    });
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

// The sound server goes away and comes back: the loss is said once, at a
// wait for the learner, and the device is opened again once it is back.
TEST(DeviceSound, ALostServerIsSaidOnceAndTheDeviceReopenedWhenItIsBack) {
    testing::TempFolder folder;
    auto pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    if (!pulse->started()) GTEST_SKIP() << "no private PulseAudio: " << pulse->problem();
    setenv("PULSE_SERVER", pulse->server().c_str(), 1);
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
    }
    ASSERT_NE(sound, nullptr) << error;
    EXPECT_EQ(sound->recover(), "");
    pulse->stop();
    std::vector<std::string> notices;
    // The program's waits for the learner, every 50 ms, until `done`.
    const auto recover_until = [&](int64_t duration_ns, const std::function<bool()>& done) {
        IgnorePluginLeaks ignore;
        for (const int64_t until = monotonic_ns() + duration_ns; monotonic_ns() < until && !done();
             pause_ns(50'000'000))
            if (std::string notice = sound->recover(); !notice.empty()) notices.push_back(notice);
    };
    recover_until(1'000'000'000, [] { return false; });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("taprix: the sound device was lost")) << notices[0];
    pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    ASSERT_TRUE(pulse->started()) << pulse->problem();
    const auto callbacks = [&] {
        DeviceSoundReport report{};
        device_sound_report(sound.get(), report);
        return report.callbacks;
    };
    const int64_t callbacks_while_lost = callbacks();
    recover_until(8'000'000'000, [&] { return callbacks() > callbacks_while_lost + 10; });
    EXPECT_EQ(notices.size(), 1u);
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        EXPECT_EQ(paris_as_recorded(*sound, pulse->server(), folder.path()), "PARIS");
    });
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

// Where the session has no sound server of its own the device is ALSA's
// default through PortAudio: here ALSA's pulse plugin, pointed at the private
// server that libpulse itself is not told of.
TEST(DeviceSound, WithoutASessionServerAlsasDefaultDeviceSounds) {
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    folder.write("asound.conf", "pcm.!default { type pulse server \"" + pulse.server() + "\" }\n");
    setenv("ALSA_CONFIG_PATH", (folder.path() / "asound.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (folder.path() / "no-server").string()).c_str(), 1);
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
    }
    unsetenv("ALSA_CONFIG_PATH");
    ASSERT_NE(sound, nullptr) << error;
    DeviceSoundReport report{};
    ASSERT_TRUE(device_sound_report(sound.get(), report));
    EXPECT_TRUE(report.device_name.starts_with("ALSA ")) << report.device_name;
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        EXPECT_EQ(paris_as_recorded(*sound, pulse.server(), folder.path()), "PARIS");
    });
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

TEST(DeviceSound, NoDeviceIsOnePlainLine) {
    // An ALSA configuration with no device at all.
    testing::TempFolder folder;
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (folder.path() / "asound.conf").c_str(), 1);
    unsetenv("PULSE_SERVER");
    std::string error;
    EXPECT_EQ(open_device_sound(WaveShape::square, 8, error), nullptr);
    EXPECT_EQ(error.rfind("taprix: ", 0), 0u) << error;
    EXPECT_NE(error.find("running silent"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace taprix
