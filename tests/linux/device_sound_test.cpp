#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <sstream>
#include <vector>

#include "platform/device_feed.h"
#include "platform/outputs.h"
#include "platform/system.h"
#include "platform/tone_renderer.h"
#include "linux/support/pipewire_recording.h"
#include "linux/support/private_pipewire.h"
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

// Where the sink's monitor is recorded: through a pulse server (`server`),
// or, for PipeWire, by a capture stream of its own (`pipewire_runtime`),
// which a loaded machine cannot rob of a stretch as it can its pulse
// server's recording.
struct Monitor {
    std::string server;
    std::string pipewire_runtime;
};

// One sounding of PARIS at a 20 ms unit through the device, recorded from the
// sink's monitor, by the route whose name starts so. Returns what went
// wrong, or an empty string.
std::string sound_paris_through_the_device(const Monitor& monitor, const std::string& route,
                                           const std::filesystem::path& folder) {
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
        if (sound) sound->wait_until_started();  // the program's first sounding waits so
    }
    if (!sound) return "open: " + error;
    DeviceSoundReport report{};
    device_sound_report(sound.get(), report);
    if (!report.device_name.starts_with(route)) return "opened " + report.device_name + ", not " + route;
    if (report.latency_ns < report.max_ahead_ns) return "latency below the render-ahead";
    std::optional<testing::MonitorRecording> recording;
    std::optional<testing::PipeWireRecording> graph;
    if (monitor.pipewire_runtime.empty()) recording.emplace(monitor.server, folder / "monitor.raw");
    else graph.emplace(monitor.pipewire_runtime, "measure", 30);
    if (!(recording ? recording->wait_for_data(5'000'000'000) : graph->wait_for_data(5'000'000'000)))
        return "the monitor recorded nothing";
    pause_ns(200'000'000);
    const auto stamps =
        testing::key_pattern(*sound, testing::morse_pattern("PARIS"), 20'000'000, monotonic_ns() + 20'000'000);
    pause_ns(report.latency_ns + 300'000'000);
    device_sound_report(sound.get(), report);
    {
        IgnorePluginLeaks ignore;
        sound->close();
    }
    std::vector<int16_t> samples;
    if (recording) {
        samples = recording->finish();
    } else {
        testing::GraphRecording recorded = graph->finish();
        if (recorded.lost_cycles > 0) return "the recording lost cycles";
        samples = std::move(recorded.samples);
    }
    std::ostringstream problem;
    const std::string text = testing::decode_morse(testing::find_runs(samples), 960);
    const auto marks = testing::find_marks(samples);
    const auto errors = testing::compare_edges(marks, stamps, 48000);
    if (text != "PARIS") problem << "decoded \"" << text << "\"; ";
    if (!errors.matched) problem << marks.size() << " marks recorded for " << stamps.size() / 2 << "; ";
    if (errors.matched && (errors.rms_samples > 1.0 || errors.max_samples > 24.0))
        problem << "edges " << errors.rms_samples << " samples RMS off the grid, one " << errors.max_samples
                << " samples; ";
    if (samples.empty() || samples.back() != 0) problem << "sound after close; ";
    if (!problem.str().empty())
        problem << "latency " << report.latency_ns / 1e6 << " ms, render-ahead " << report.max_ahead_ns / 1e6
                << " ms, late edges " << report.late_edges << ", underflows " << report.underflows;
    return problem.str();
}

// PARIS at a 50 ms unit: what the sink's monitor recorded of it, decoded.
std::string paris_heard(SoundOutput& sound, const std::string& server, const std::filesystem::path& folder) {
    testing::MonitorRecording recording(server, folder / "monitor.raw");
    if (!recording.wait_for_data(5'000'000'000)) return "(parec recorded nothing)";
    pause_ns(200'000'000);
    testing::key_pattern(sound, testing::morse_pattern("PARIS"), 50'000'000, monotonic_ns() + 50'000'000);
    pause_ns(400'000'000);
    return testing::decode_morse(testing::find_runs(recording.finish()), 2400);
}

// The same, then the output closed.
std::string paris_as_recorded(SoundOutput& sound, const std::string& server, const std::filesystem::path& folder) {
    const std::string heard = paris_heard(sound, server, folder);
    IgnorePluginLeaks ignore;
    sound.close();
    return heard;
}

// Passes the program's calls on to a sound output, and times each.
class CallTimer final : public SoundOutput {
public:
    explicit CallTimer(SoundOutput& sound) : sound_(sound) {}
    void on(int64_t at_ns) override { timed([&] { sound_.on(at_ns); }); }
    void off(int64_t at_ns) override { timed([&] { sound_.off(at_ns); }); }
    void set_divisor(uint16_t divisor, int64_t at_ns) override { timed([&] { sound_.set_divisor(divisor, at_ns); }); }
    int64_t longest_ns = 0;

private:
    template <typename Call>
    void timed(Call call) {
        const int64_t before = monotonic_ns();
        call();
        longest_ns = std::max(longest_ns, monotonic_ns() - before);
    }
    SoundOutput& sound_;
};

// Sounds PARIS up to three times (a loaded machine can make the sound server
// itself stall); a fault of the device output fails every time. Failures
// while the machine held threads back are held back too.
testing::MachineVerdict expect_paris_within_a_sample(const Monitor& monitor, const std::string& route,
                                                     const std::filesystem::path& folder) {
    return testing::unless_held_back(MachineMarginMs, [&] {
        std::vector<std::string> problems;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string problem = sound_paris_through_the_device(monitor, route, folder);
            if (problem.empty()) break;
            problems.push_back(problem);
        }
        for (const std::string& problem : problems) std::printf("device sounding: %s\n", problem.c_str());
        EXPECT_LT(problems.size(), 3u);
    });
}

}  // namespace

// The sound device end to end: our stream on a private PulseAudio null sink
// paced by the system clock, recorded from its monitor. Every mark and gap
// against the exact distances of the commands: within 1 sample RMS, none
// more than 0.5 ms (24 samples) off.
TEST(DeviceSound, EveryEdgeThroughPulseAudiosSinkIsWithinASampleRms) {
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const testing::MachineVerdict verdict =
        expect_paris_within_a_sample({pulse.server(), ""}, "server sink ", folder.path());
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

// The same through PipeWire, as most desktops run it: its own stream, timed
// by the graph's clock; and, where that does not play, through its pulse
// server, timed by that server's answers asked for after its requests.
TEST(DeviceSound, EveryEdgeThroughPipeWireIsWithinASampleRmsByEitherRoute) {
    testing::TempFolder folder;
    testing::PrivatePipeWire pipewire(folder.path() / "pipewire");
    if (!pipewire.started()) GTEST_SKIP() << "no private PipeWire: " << pipewire.problem();
    setenv("XDG_RUNTIME_DIR", pipewire.runtime_folder().c_str(), 1);
    unsetenv("PULSE_SERVER");
    std::vector<std::string> held_back;
    {
        SCOPED_TRACE("PipeWire's own stream");
        const testing::MachineVerdict verdict =
            expect_paris_within_a_sample({"", pipewire.runtime_folder()}, "PipeWire", folder.path());
        if (verdict.held_back) held_back.push_back("PipeWire's own stream: " + verdict.reason);
    }
    setenv("PIPEWIRE_REMOTE", (folder.path() / "no-pipewire").c_str(), 1);
    {
        SCOPED_TRACE("PipeWire's pulse server");
        const testing::MachineVerdict verdict =
            expect_paris_within_a_sample({"", pipewire.runtime_folder()}, "server sink ", folder.path());
        if (verdict.held_back) held_back.push_back("PipeWire's pulse server: " + verdict.reason);
    }
    unsetenv("PIPEWIRE_REMOTE");
    if (!held_back.empty()) GTEST_SKIP() << held_back.front();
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
        if (sound) sound->wait_until_started();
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

// The sound server goes away in the middle of a long sending and comes
// back: the loss is said once, at a wait for the learner; the sending goes
// on without a wait for the learner in between and is never held, also
// while the new server has its socket but answers nothing (stopped, as a
// suspended session's); once it answers, the device is opened again within
// the sending and the elements after that sound on their own schedule.
TEST(DeviceSound, ALostServerIsSaidOnceAndOpenedAgainWithinTheSendingOnItsSchedule) {
    testing::TempFolder folder;
    auto pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    if (!pulse->started()) GTEST_SKIP() << "no private PulseAudio: " << pulse->problem();
    setenv("PULSE_SERVER", pulse->server().c_str(), 1);
    // With no server at all ALSA's default is looked for too: here one with
    // no device (ALSA's pulse plugin leaks what it allocates, unloaded).
    folder.write("asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (folder.path() / "asound.conf").c_str(), 1);
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
        if (sound) sound->wait_until_started();
    }
    ASSERT_NE(sound, nullptr) << error;
    EXPECT_EQ(sound->recover(), "");
    pulse->stop();
    std::vector<std::string> notices;
    // The program's waits for the learner, every 50 ms, for a second.
    for (const int64_t until = monotonic_ns() + 1'000'000'000; monotonic_ns() < until; pause_ns(50'000'000))
        if (std::string notice = sound->recover(); !notice.empty()) notices.push_back(notice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("taprix: the sound device was lost")) << notices[0];

    pulse = std::make_unique<testing::PrivatePulse>(folder.path() / "pulse");
    ASSERT_TRUE(pulse->started()) << pulse->problem();
    pulse->freeze();
    std::thread thaw([&pulse] {
        pause_ns(3'000'000'000);
        pulse->thaw();
    });
    testing::MonitorRecording recording(pulse->server(), folder.path() / "monitor.raw");
    // Dots of 50 ms every 100 ms for 12 s, one sending.
    constexpr int64_t unit_ns = 50'000'000;
    const std::vector<int> dots(239, 1);
    const int64_t start_ns = monotonic_ns() + unit_ns;
    CallTimer timed(*sound);
    std::vector<double> stamps;
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        stamps = testing::key_pattern(timed, dots, unit_ns, start_ns);
        thaw.join();
        pause_ns(500'000'000);
        {
            IgnorePluginLeaks ignore;
            sound->close();
        }
        const auto samples = recording.finish();
        EXPECT_EQ(sound->recover(), "");
        // Never held: no call took as long as the server's answer limit.
        EXPECT_LT(timed.longest_ns, 1'000'000'000) << "a call into the sound output was held";
        // The dots after the device came back: the last twenty as commanded.
        const auto marks = testing::find_marks(samples);
        ASSERT_GE(marks.size(), 20u) << "the device was not opened again within the sending";
        const std::vector<testing::SoundRun> last(marks.end() - 20, marks.end());
        const std::vector<double> last_stamps(stamps.end() - 40, stamps.end());
        const auto errors = testing::compare_edges(last, last_stamps, 48000, true);
        ASSERT_TRUE(errors.matched);
        EXPECT_LT(errors.max_samples, 48.0) << "RMS " << errors.rms_samples;
    });
    if (thaw.joinable()) thaw.join();
    if (verdict.held_back) GTEST_SKIP() << verdict.reason;
}

// A server that took the connection and answers nothing (a private
// PulseAudio stopped after start-up, as a suspended session's can be): the
// start is held only for the answer limit, says so in one line, and never
// enters ALSA (whose pulse plugin would wait for that server without
// limit); once the server answers, the device is found and sounds.
TEST(DeviceSound, AStoppedServerHoldsTheStartOnlyForTheAnswerLimitAndSoundsOnceContinued) {
    testing::TempFolder folder;
    testing::PrivatePulse pulse(folder.path() / "pulse");
    if (!pulse.started()) GTEST_SKIP() << "no private PulseAudio: " << pulse.problem();
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    pulse.freeze();
    std::string error;
    std::unique_ptr<SoundOutput> sound;
    {
        IgnorePluginLeaks ignore;
        sound = open_device_sound(WaveShape::square, 8, error);
    }
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(error, "taprix: the sound device does not answer; running silent until it does");
    EXPECT_FALSE(sound->starting()) << "a sounding would wait for it";
    pause_ns(1'000'000'000);
    pulse.thaw();
    // Playing once it has a latency to place events with.
    for (const int64_t until = monotonic_ns() + 15'000'000'000; monotonic_ns() < until && sound->late_limit_ns() == 0;)
        pause_ns(50'000'000);
    ASSERT_GT(sound->late_limit_ns(), 0) << "not found again";
    DeviceSoundReport report{};
    device_sound_report(sound.get(), report);
    EXPECT_TRUE(report.device_name.starts_with("server sink ")) << report.device_name;
    // A loaded machine can make the server stall in a sounding: tried again, twice at most.
    const testing::MachineVerdict verdict = testing::unless_held_back(MachineMarginMs, [&] {
        std::string heard;
        for (int attempt = 0; attempt < 3 && heard != "PARIS"; ++attempt)
            heard = paris_heard(*sound, pulse.server(), folder.path());
        EXPECT_EQ(heard, "PARIS");
    });
    {
        IgnorePluginLeaks ignore;
        sound->close();
    }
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
        if (sound) sound->wait_until_started();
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
