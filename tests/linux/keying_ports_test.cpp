#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/keying_ports.h"
#include "platform/outputs.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

struct DeviceCall {
    unsigned long request;
    int value;  // the data byte or the modem lines; -1 without an argument
    bool operator==(const DeviceCall&) const = default;
};

std::vector<DeviceCall> calls;

int record_call(int, unsigned long request, void* argument) {
    int value = -1;
    if (request == PPWDATA) value = *static_cast<unsigned char*>(argument);
    if (request == TIOCMBIS || request == TIOCMBIC) value = *static_cast<int*>(argument);
    calls.push_back(DeviceCall{request, value});
    return 0;
}

// Hardware stand-in: /dev/null opens like a device and the calls are recorded.
class RecordedDeviceCalls : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        set_keying_device_control(record_call);
    }
    void TearDown() override { set_keying_device_control(nullptr); }
};

constexpr int lines = TIOCM_DTR | TIOCM_RTS;

// The error an unprivileged user gets for a device only root may open.
std::string error_as_nobody(bool parport) {
    testing::TempFolder folder;
    const std::string device = (folder.path() / "device").string();
    folder.write("device", "");
    chmod(device.c_str(), 0600);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        std::string error;
        if (parport) open_parport_keying(device, error);
        else open_serial_keying(device, error);
        if (write(pipe_ends[1], error.data(), error.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string error;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) error.append(buffer, got);
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return error;
}

}  // namespace

TEST_F(RecordedDeviceCalls, ParallelPortIsClaimedZeroedKeyedAndReleasedAtZero) {
    std::string error;
    auto keying = open_parport_keying("/dev/null", error);
    ASSERT_NE(keying, nullptr) << error;
    keying->write(0xFF);
    keying->emergency_zero();
    keying->write(0xFF);
    keying->close();
    keying->close();
    keying->write(0xFF);  // after release nothing reaches the port
    const std::vector<DeviceCall> expected = {{PPCLAIM, -1},  {PPWDATA, 0},    {PPWDATA, 0xFF}, {PPWDATA, 0},
                                              {PPWDATA, 0xFF}, {PPWDATA, 0},   {PPRELEASE, -1}};
    EXPECT_EQ(calls, expected);
}

TEST_F(RecordedDeviceCalls, SerialPortAssertsDtrAndRtsWhileTheLinesAreNotZero) {
    std::string error;
    auto keying = open_serial_keying("/dev/null", error);
    ASSERT_NE(keying, nullptr) << error;
    keying->write(0xFF);
    keying->write(0x00);
    keying->write(0x01);
    keying->emergency_zero();
    keying->write(0x80);
    keying.reset();  // released by its owner's end as well
    const std::vector<DeviceCall> expected = {{TIOCMBIC, lines}, {TIOCMBIS, lines}, {TIOCMBIC, lines},
                                              {TIOCMBIS, lines}, {TIOCMBIC, lines}, {TIOCMBIS, lines},
                                              {TIOCMBIC, lines}};
    EXPECT_EQ(calls, expected);
}

TEST(KeyingPorts, DevicesThatCannotBeUsedGiveOneClearLine) {
    struct Case {
        bool parport;
        std::string device;
        std::string expected;
    };
    // A pseudo-terminal has no modem-control lines; a plain file is no ppdev port.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    const std::vector<Case> cases = {
        {true, "/dev/no-such-parport", "cannot open the parallel port /dev/no-such-parport: No such file or directory"},
        {true, "/dev/null", "/dev/null is not a ppdev parallel port"},
        {false, "/dev/no-such-tty", "cannot open the serial port /dev/no-such-tty: No such file or directory"},
        {false, pty, pty + " has no DTR and RTS lines to key"},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool opened = c.parport ? open_parport_keying(c.device, error) != nullptr
                                      : open_serial_keying(c.device, error) != nullptr;
        EXPECT_FALSE(opened) << c.device;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.rfind("taprix: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    close(master);
}

TEST(KeyingPorts, PermissionErrorsNameTheGroupToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    EXPECT_NE(error_as_nobody(true).find("Permission denied (ppdev needs membership in the lp group)"),
              std::string::npos);
    EXPECT_NE(error_as_nobody(false).find("Permission denied (serial ports need membership in the dialout group)"),
              std::string::npos);
}

}  // namespace taprix
