// The PC-9801 driver: the port writes behind the beeper and printer operations.
#include <gtest/gtest.h>

#include "core/records.h"
#include "engine/key_output.h"
#include "platform/pc98/pc98_ports.h"
#include "platform/platform.h"
#include "support/fake_platform.h"

namespace taprix {

namespace {

using Write = PortRecorder::Write;

// The fake platform for the console, the PC-9801 driver for beeper and printer.
struct Pc98Machine {
    // The port's input must be set before the clock family is read from it. Clearing comes last,
    // so a test sees only the writes of its own calls.
    explicit Pc98Machine(uint8_t system_port_b) {
        ports.set_input(SystemPortB, system_port_b);
        install_sound(std::make_unique<Pc98Beeper>(ports));
        install_keying(std::make_unique<Pc98Printer>(ports));
        set_clock_family(pc98_clock_family(ports));
        ports.clear();
    }
    // The drivers write to `ports`, so they are taken out before that member goes. The clock
    // family is global and is put back to 8 for the tests that follow.
    ~Pc98Machine() {
        install_sound(nullptr);
        install_keying(nullptr);
        set_clock_family(8);
    }
    // Declared first, so the fake stands before the constructor's body puts the drivers in place
    // of its sound and keying.
    testing::FakePlatform fake;
    PortRecorder ports;
};

}  // namespace

TEST(Pc98Ports, Tone800OnFamily8) {
    Pc98Machine machine(0x20);
    EXPECT_EQ(clock_family(), 8);
    set_tone(800);
    // The divisor is 1996800 / 800 = 2496, or 0x09C0, and goes out low byte first after the
    // control byte.
    EXPECT_EQ(machine.ports.writes(), (std::vector<Write>{{0x3FDF, 0x76}, {0x3FDB, 0xC0}, {0x3FDB, 0x09}}));
}

TEST(Pc98Ports, ClockFamilyFromBitFive) {
    // 0xDF has every bit but bit five set, which shows that the others do not matter.
    for (const auto& [port_b, family] : {std::pair{0x20, 8}, {0xFF, 8}, {0x00, 10}, {0xDF, 10}}) {
        PortRecorder ports;
        ports.set_input(SystemPortB, static_cast<uint8_t>(port_b));
        EXPECT_EQ(pc98_clock_family(ports), family) << port_b;
    }
}

TEST(Pc98Ports, KeyedElementOnBeeperAndPrinter) {
    Pc98Machine machine(0x20);
    settings.printer_keying = 1;
    key_down();
    key_up();
    EXPECT_EQ(machine.ports.writes(),
              (std::vector<Write>{{0x37, 0x06}, {0x40, 0xFF}, {0x37, 0x07}, {0x40, 0x00}}));
}

// Closing or a signal leaves the beeper silent and the printer lines at 0.
TEST(Pc98Ports, CloseAndEmergencyLeaveEverythingOff) {
    PortRecorder ports;
    Pc98Beeper beeper(ports);
    Pc98Printer printer(ports);
    beeper.on(0);
    printer.write(0xFF);
    beeper.close();
    printer.close();
    // The emergency calls write again although both drivers are already closed; they do not rely
    // on remembered state.
    beeper.emergency_silence();
    printer.emergency_zero();
    EXPECT_EQ(ports.writes(), (std::vector<Write>{{0x37, 0x06}, {0x40, 0xFF}, {0x37, 0x07}, {0x40, 0x00},
                                                  {0x37, 0x07}, {0x40, 0x00}}));
}

}  // namespace taprix
