#include <gtest/gtest.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/keying_ports.h"
#include "platform/outputs.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

struct DeviceCall {
    unsigned long request;
    // The data byte, the modem lines or the control modes set; -1 without an
    // argument or for a read.
    long value;
    bool operator==(const DeviceCall&) const = default;
};

std::vector<DeviceCall> calls;

// The control modes the stand-in port holds when it is opened: no HUPCL.
constexpr tcflag_t FoundControlModes = B9600 | CS8 | CREAD | CLOCAL;

int record_call(int, unsigned long request, void* argument) {
    long value = -1;
    if (request == PPWDATA) value = *static_cast<unsigned char*>(argument);
    if (request == TIOCMBIS || request == TIOCMBIC) value = *static_cast<int*>(argument);
    if (request == TCGETS) {
        termios modes{};
        modes.c_cflag = FoundControlModes;
        modes.c_cc[VMIN] = 1;
        *static_cast<termios*>(argument) = modes;
    }
    if (request == TCSETS) {
        const auto& modes = *static_cast<const termios*>(argument);
        EXPECT_EQ(modes.c_cc[VMIN], 1) << "the other modes are kept";
        value = static_cast<long>(modes.c_cflag);
    }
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
    calls.clear();  // the open: below
    keying->write(0xFF);
    keying->write(0x00);
    keying->write(0x01);
    keying->hold();  // Ctrl-Z
    keying->write(0x80);
    keying.reset();  // released by its owner's end as well
    const std::vector<DeviceCall> expected = {{TIOCMBIS, lines}, {TIOCMBIC, lines}, {TIOCMBIS, lines},
                                              {TIOCMBIC, lines}, {TIOCMBIS, lines}, {TIOCMBIC, lines},
                                              {TCSETS, FoundControlModes}};
    EXPECT_EQ(calls, expected);
}

// Opened, the port hangs up (DTR and RTS off) when its last descriptor closes,
// so that a SIGKILL in a dash leaves no transmitter keyed; every end the
// program sees, orderly or by a signal, puts its modes back as found. A stop
// keeps HUPCL, as the program goes on afterwards.
TEST_F(RecordedDeviceCalls, SerialPortIsOpenedWithHupclAndItsModesComeBackAtEveryEnd) {
    const std::vector<DeviceCall> opened = {
        {TIOCMBIC, lines}, {TCGETS, -1}, {TCSETS, FoundControlModes | HUPCL}};
    const std::vector<DeviceCall> restored = {{TIOCMBIC, lines}, {TCSETS, FoundControlModes}};
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "ending signal" : "orderly end");
        calls.clear();
        std::string error;
        auto keying = open_serial_keying("/dev/null", error);
        ASSERT_NE(keying, nullptr) << error;
        EXPECT_EQ(calls, opened);
        keying->write(0xFF);
        keying->hold();
        keying->write(0xFF);
        calls.clear();
        if (by_signal)
            keying->emergency_zero();
        else
            keying->close();
        EXPECT_EQ(calls, restored);
    }
}

// A port whose modes cannot take HUPCL could stay keyed after a kill: not used.
TEST_F(RecordedDeviceCalls, SerialPortWithoutHupclIsOneLineAndNoStart) {
    set_keying_device_control([](int fd, unsigned long request, void* argument) {
        if (request != TCSETS) return record_call(fd, request, argument);
        errno = EIO;
        return -1;
    });
    std::string error;
    EXPECT_EQ(open_serial_keying("/dev/null", error), nullptr);
    EXPECT_EQ(error, "taprix: cannot set the modes of /dev/null (HUPCL): Input/output error");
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
