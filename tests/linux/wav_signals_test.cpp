// The WAV output when a signal ends the program in the middle of a dash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/delay_clock.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace taprix {

namespace {

void sleep_until(int64_t when_ns) {
    while (monotonic_ns() < when_ns) sleep_until_ns(when_ns);
}

void silence_and_leave(int) {
    emergency_outputs_off();
    _exit(0);
}
}  // namespace

TEST(WavSound, ASignalInTheMiddleOfADashLeavesAValidSilentFile) {
    // SIGKILL cannot be handled: the file is still valid, and holds what was
    // rendered (the output's latency before the kill); its end may sound.
    for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        testing::TempFolder folder;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGTERM, silence_and_leave);
            signal(SIGINT, silence_and_leave);
            std::string error;
            install_sound(open_wav_sound("killed.wav", WaveShape::square, 8, error));
            beeper_on();
            sleep_until(monotonic_ns() + 30'000'000);
            beeper_off();
            sleep_until(monotonic_ns() + 30'000'000);
            beeper_on();  // the dash that the signal interrupts
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            sleep_until(monotonic_ns() + 5'000'000'000);
            _exit(3);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        sleep_until(monotonic_ns() + 60'000'000);
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const auto audio = testing::read_wav("killed.wav");
        ASSERT_TRUE(audio.valid) << audio.problem;
        EXPECT_LE(audio.declared_bytes, audio.available_bytes);
        const auto marks = testing::find_marks(audio.samples);
        if (signal_number != SIGKILL) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_EQ(marks.size(), 2u);
            EXPECT_GT(marks[1].length, 48000 * 40 / 1000);  // the dash sounded until the signal
            EXPECT_GE(static_cast<int64_t>(audio.samples.size()) - (marks[1].start + marks[1].length), 48000 / 200);
        }
    }
}

}  // namespace taprix
