// TAPRIX_KEYER=serial:COMn — DTR and RTS asserted while the data lines are
// not 0; both cleared at open (a port opens with DTR raised), at close and at
// every end. TAPRIX_KEYER=parport: is refused: Windows gives programs no
// access of their own to a parallel port's data lines.
#include "platform/system.h"
#include "platform/windows/serial_keying.h"

#include <atomic>

#include "platform/backend.h"
#include "platform/windows/utf16.h"

namespace taprix {

namespace {

// Null selects the real EscapeCommFunction. comm_function loads it once per call, so the pointer
// it tests is the one it calls.
std::atomic<CommFunctionCall> comm_function_call{nullptr};

bool comm_function(HANDLE port, DWORD function) noexcept {
    const CommFunctionCall call = comm_function_call.load();
    return (call ? call(port, function) : EscapeCommFunction(port, function)) != 0;
}

// Both calls run before their results are combined: a failure on DTR must not keep RTS from being
// set or cleared.
bool set_key_lines(HANDLE port, bool asserted) noexcept {
    const bool dtr = comm_function(port, asserted ? SETDTR : CLRDTR);
    const bool rts = comm_function(port, asserted ? SETRTS : CLRRTS);
    return dtr && rts;
}

class SerialKeying final : public KeyingOutput {
public:
    explicit SerialKeying(HANDLE port) : port_(port) {}
    ~SerialKeying() override { close(); }

    // The lines carry one bit between them: 0x01 and 0xFF both assert them, 0 clears them. After
    // close() the handle is null and a write does nothing.
    void write(uint8_t byte) override {
        const HANDLE port = port_.load();
        if (port != nullptr) set_key_lines(port, byte != 0);
    }

    void close() override {
        // The exchange hands the port to one caller, so the destructor after an explicit close()
        // finds null and the handle is closed once.
        const HANDLE port = port_.exchange(nullptr);
        if (port == nullptr) return;
        // This has to come before CloseHandle, while the handle can still drive the lines.
        set_key_lines(port, false);
        CloseHandle(port);
    }

    // Leaves the handle open and in port_, so that a later close() still does its full work.
    void emergency_zero() noexcept override {
        const HANDLE port = port_.load();
        if (port != nullptr) set_key_lines(port, false);
    }

private:
    std::atomic<HANDLE> port_;
};

}  // namespace

void set_comm_function_call(CommFunctionCall call) { comm_function_call.store(call); }

std::unique_ptr<KeyingOutput> serial_keying_on(HANDLE port, const std::string& device, std::string& error) {
    if (!set_key_lines(port, false)) {
        // Read first, since building the text or closing the handle could overwrite the last
        // error.
        const DWORD cause = GetLastError();
        error = "taprix: " + device + " has no DTR and RTS lines to key (" + system_error_text(cause) + ")";
        CloseHandle(port);
        return nullptr;
    }
    return std::make_unique<SerialKeying>(port);
}

std::unique_ptr<KeyingOutput> open_serial_keying(const std::string& device, std::string& error) {
    // \\.\ reaches every port, COM10 and beyond included.
    const std::string path = device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
    // Share mode 0 makes the open exclusive: a port held elsewhere fails with ERROR_ACCESS_DENIED,
    // which gets the hint below. "COM10" is opened as \\.\COM10.
    const HANDLE port = CreateFileW(to_utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        error = "taprix: cannot open the serial port " + device + ": " + system_error_text(cause);
        if (cause == ERROR_ACCESS_DENIED) error += " (is another program using it?)";
        return nullptr;
    }
    // The lines are the program's alone: no handshake may raise them.
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(port, &state)) {
        error = "taprix: " + device + " is no serial port (" + system_error_text(GetLastError()) + ")";
        CloseHandle(port);
        return nullptr;
    }
    // Just these four fields change; the others, such as the baud rate, go back as GetCommState
    // read them.
    state.fDtrControl = DTR_CONTROL_DISABLE;
    state.fRtsControl = RTS_CONTROL_DISABLE;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    SetCommState(port, &state);
    // From here serial_keying_on answers for the handle, on failure too.
    return serial_keying_on(port, device, error);
}

std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error) {
    error = "taprix: TAPRIX_KEYER=parport:" + device +
            " cannot be used on Windows, which gives programs no access to a parallel port's data lines; "
            "key a serial port's DTR and RTS with serial:COMn instead";
    return nullptr;
}

}  // namespace taprix
