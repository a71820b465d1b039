// TAPRIX_KEYER=serial in a page: DTR and RTS of the serial port that the
// learner granted the page (Web Serial), asserted while the data lines are
// not 0 and cleared at open, at close and at every end, as the terminal's
// serial keyer does. TAPRIX_KEYER=parport: is refused: a page reaches no
// parallel port.
#include <atomic>

#include "platform/system.h"
#include "platform/web/page.h"

namespace taprix {

namespace {

class PageSerialKeying final : public KeyingOutput {
public:
    ~PageSerialKeying() override { close(); }

    void write(uint8_t byte) override {
        if (open_) page_serial_set(byte != 0);
    }
    void close() override {
        if (!open_) return;
        open_ = false;
        page_serial_set(false);
        page_serial_close();
    }
    void emergency_zero() noexcept override {
        if (open_) page_serial_set(false);
    }

private:
    bool open_ = true;
};

}  // namespace

std::unique_ptr<KeyingOutput> open_serial_keying(const std::string&, std::string& error) {
    if (!page_serial_open(error)) return nullptr;
    page_serial_set(false);
    return std::make_unique<PageSerialKeying>();
}

std::unique_ptr<KeyingOutput> open_parport_keying(const std::string& device, std::string& error) {
    error = "taprix: keyer=parport:" + device +
            " cannot be used in a page, which reaches no parallel port; key a serial port's DTR and RTS with keyer=serial";
    return nullptr;
}

}  // namespace taprix
