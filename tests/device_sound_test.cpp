#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/device_sound.h"
#include "platform/outputs.h"
#include "platform/tone_renderer.h"
#include "support/private_pulse.h"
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

void pause_ns(int64_t duration) {
    const timespec pause{static_cast<time_t>(duration / 1'000'000'000), static_cast<long>(duration % 1'000'000'000)};
    nanosleep(&pause, nullptr);
}
}  // namespace

// The sound device end to end: PortAudio → ALSA pulse plugin → a private
// PulseAudio null sink paced by the system clock, recorded from its monitor.
TEST(DeviceSound, EveryMarkAndGapThroughAPacedSinkIsWithinHalfAMillisecond) {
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
    DeviceSoundReport report{};
    ASSERT_TRUE(device_sound_report(sound.get(), report));
    EXPECT_GE(report.latency_ns, report.max_ahead_ns);

    testing::MonitorRecording recording(pulse.server(), folder.path() / "monitor.raw");
    ASSERT_TRUE(recording.wait_for_data(5'000'000'000));
    pause_ns(200'000'000);
    const auto stamps = testing::key_pattern(*sound, testing::morse_pattern("PARIS"), 20'000'000,
                                             monotonic_ns() + 20'000'000);
    pause_ns(report.latency_ns + 300'000'000);
    device_sound_report(sound.get(), report);
    {
        IgnorePluginLeaks ignore;
        sound->close();
    }
    const auto samples = recording.finish();
    const auto marks = testing::find_marks(samples);
    EXPECT_EQ(testing::decode_morse(testing::find_runs(samples), 960), "PARIS");
    const auto errors = testing::compare_edges(marks, stamps, 48000);
    ASSERT_TRUE(errors.matched) << marks.size() << " marks recorded in " << samples.size() << " samples from " << report.device_name << "; callbacks " << report.callbacks << ", late edges " << report.late_edges << ", underflows " << report.underflows;
    EXPECT_LE(errors.max_samples, 24.0) << "RMS " << errors.rms_samples << " samples";
    // Nothing sounds after close.
    EXPECT_EQ(samples.back(), 0);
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
