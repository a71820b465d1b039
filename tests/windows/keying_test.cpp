// Keying on Windows: a COM port's DTR and RTS through a recording seam, the
// clear lines for a port that cannot be used, and parport: refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/outputs.h"
#include "platform/system.h"
#include "platform/windows/serial_keying.h"

namespace taprix {

namespace {

std::vector<DWORD> functions;
bool lines_work = true;

BOOL WINAPI record_function(HANDLE, DWORD function) {
    functions.push_back(function);
    if (!lines_work) SetLastError(ERROR_INVALID_FUNCTION);
    return lines_work;
}

class RecordedCommFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        functions.clear();
        lines_work = true;
        set_comm_function_call(record_function);
    }
    void TearDown() override { set_comm_function_call(nullptr); }
    // Any handle stands in for the port: the seam takes the calls.
    static HANDLE stand_in_port() {
        return CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

const std::vector<DWORD> Cleared = {CLRDTR, CLRRTS};
const std::vector<DWORD> Set = {SETDTR, SETRTS};

std::vector<DWORD> operator+(std::vector<DWORD> a, const std::vector<DWORD>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(RecordedCommFunctions, LinesFollowTheDataAndAreClearedAtOpenCloseAndEveryEnd) {
    std::string error;
    auto keying = serial_keying_on(stand_in_port(), "COM9", error);
    ASSERT_NE(keying, nullptr) << error;
    EXPECT_EQ(functions, Cleared);  // a port opens with DTR raised
    keying->write(0xFF);
    keying->write(0x00);
    keying->write(0x01);  // any byte but 0 keys
    keying->emergency_zero();
    EXPECT_EQ(functions, Cleared + Set + Cleared + Set + Cleared);
    functions.clear();
    keying->close();
    keying->close();  // once is enough
    keying->write(0xFF);  // after the close: no line moves
    EXPECT_EQ(functions, Cleared);
}

TEST_F(RecordedCommFunctions, APortWithoutModemLinesIsRefusedWithOneLine) {
    lines_work = false;
    std::string error;
    EXPECT_EQ(serial_keying_on(stand_in_port(), "COM9", error), nullptr);
    EXPECT_NE(error.find("COM9 has no DTR and RTS lines to key"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(SerialKeying, AMissingPortAndParportAreRefusedWithOneLine) {
    std::string error;
    EXPECT_EQ(open_serial_keying("COM250", error), nullptr);
    EXPECT_NE(error.find("cannot open the serial port COM250: "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    error.clear();
    EXPECT_EQ(open_parport_keying("LPT1", error), nullptr);
    EXPECT_NE(error.find("TAPRIX_KEYER=parport:LPT1 cannot be used on Windows"), std::string::npos) << error;
    EXPECT_NE(error.find("serial:COMn"), std::string::npos);
}

}  // namespace taprix
