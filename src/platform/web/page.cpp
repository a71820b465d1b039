// The calls into web/page.js (its global taprixPage). Times cross as
// doubles: a monotonic time in ns stays exact in one up to 104 days.
#include "platform/web/page.h"

#include <emscripten.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace taprix {

namespace {

// A string the page made with its own _malloc: taken and freed.
std::string take_string(char* bytes) {
    // The copy comes before the free. Null gives an empty string, and free accepts it.
    std::string text = bytes ? bytes : "";
    std::free(bytes);
    return text;
}

// typeof does not throw for an undeclared name, so this can be asked where there is no page.
EM_JS(int, js_in_page, (), { return typeof taprixPage !== 'undefined' ? 1 : 0; });
// The EM_ASYNC_JS calls suspend the C++ stack until the promise settles, and the page's events run
// meanwhile. The EM_JS calls return without yielding.
EM_ASYNC_JS(void, js_sleep_ms, (double duration_ms), { await taprixPage.sleep(duration_ms); });
EM_JS(int, js_interrupted, (), { return taprixPage.interrupted() ? 1 : 0; });
EM_ASYNC_JS(void, js_end, (), { await taprixPage.end(); });
EM_ASYNC_JS(int, js_store_folder, (), { return (await taprixPage.storeFolder()) ? 1 : 0; });
EM_JS(int, js_folder_taken, (), { return taprixPage.folderTaken() ? 1 : 0; });
EM_JS(void, js_report_problem, (const char* line), { taprixPage.reportProblem(UTF8ToString(line)); });
// An absent setting comes back as null, an empty one as a buffer holding just the terminator, so
// page_setting can tell them apart. lengthBytesUTF8 leaves out the terminator, hence the + 1.
EM_JS(char*, js_setting, (const char* name), {
    const value = taprixPage.setting(UTF8ToString(name));
    if (value === undefined) return 0;
    const size = lengthBytesUTF8(value) + 1;
    const bytes = _malloc(size);
    stringToUTF8(value, bytes, size);
    return bytes;
});
// slice copies the bytes out of the program's memory, so the page may keep them after the caller's
// buffer is reused or freed.
EM_JS(void, js_write, (const char* bytes, int length), {
    taprixPage.write(HEAPU8.slice(bytes, bytes + length));
});
EM_ASYNC_JS(int, js_wait_for_key, (double timeout_ms), { return (await taprixPage.waitForKey(timeout_ms)) ? 1 : 0; });
EM_JS(int, js_key_waiting, (), { return taprixPage.keyWaiting() ? 1 : 0; });
EM_JS(int, js_take_key, (), { return taprixPage.takeKey(); });
// Null means the sound opened; otherwise the string is the error, which the caller must free. The
// page's function takes the clock before the ramp, the reverse of the order here.
EM_JS(char*, js_sound_open, (int sine, double ramp_ms, int timer_clock_hz), {
    const error = taprixPage.soundOpen(sine !== 0, timer_clock_hz, ramp_ms);
    if (!error) return 0;
    const size = lengthBytesUTF8(error) + 1;
    const bytes = _malloc(size);
    stringToUTF8(error, bytes, size);
    return bytes;
});
EM_JS(void, js_sound_event, (int kind, int divisor, double at_ns), { taprixPage.soundEvent(kind, divisor, at_ns); });
EM_JS(void, js_sound_new_sending, (), { taprixPage.soundNewSending(); });
EM_JS(double, js_sound_late_limit_ns, (), { return taprixPage.soundLateLimitNs(); });
EM_JS(double, js_sound_heard_delay_ns, (), { return taprixPage.soundHeardDelayNs(); });
EM_JS(void, js_sound_silence, (), { taprixPage.soundSilence(); });
// The result is not awaited, so the page has to answer at once: nothing for success or the text of
// the error.
EM_JS(char*, js_serial_open, (), {
    const error = taprixPage.serialOpen();
    if (!error) return 0;
    const size = lengthBytesUTF8(error) + 1;
    const bytes = _malloc(size);
    stringToUTF8(error, bytes, size);
    return bytes;
});
EM_JS(void, js_serial_set, (int asserted), { taprixPage.serialSet(asserted !== 0); });
EM_JS(void, js_serial_close, (), { taprixPage.serialClose(); });

}  // namespace

// The tests run the same code under node, without a page (and without
// Asyncify): there a sleep is the runtime's own, the files are node's.
bool in_page() {
    // Asked once and remembered, so taprixPage must be defined before the first call that gets
    // here.
    static const bool present = js_in_page() != 0;
    return present;
}

void page_sleep_ms(double duration_ms) {
    if (in_page()) {
        js_sleep_ms(duration_ms);
        return;
    }
    // nanosleep refuses a nanosecond part of a full second or more, so the time is split: 2500 ms
    // becomes 2 s and 500,000,000 ns.
    const auto ns = static_cast<long long>(duration_ms * 1e6);
    const timespec duration{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&duration, nullptr);
}

// The in_page test must come first, as naming taprixPage without a page would throw.
bool page_interrupted() { return in_page() && js_interrupted() != 0; }

void page_end() {
    js_end();
    // It also keeps control from returning to PageConsole::end_program, which is [[noreturn]].
    std::abort();  // the page never resumes an ended program
}

// Without a page the answer is yes, so the caller goes on with node's own files.
bool page_store_folder() { return !in_page() || js_store_folder() != 0; }

void page_report_problem(const std::string& line) {
    if (in_page()) js_report_problem(line.c_str());
    else std::fprintf(stderr, "%s\n", line.c_str());
}

bool page_folder_taken() { return !in_page() || js_folder_taken() != 0; }

// When the setting is absent, value is left untouched and a default the caller put there survives.
// Without a page the environment stands in for the page's settings.
bool page_setting(const char* name, std::string& value) {
    if (!in_page()) {
        const char* found = std::getenv(name);
        if (found != nullptr) value = found;
        return found != nullptr;
    }
    char* bytes = js_setting(name);
    if (bytes == nullptr) return false;
    value = take_string(bytes);
    return true;
}

// From here on the calls go to the page without asking in_page, so they need one. The length
// travels with the pointer: the text needs no terminator and may hold zero bytes.
void page_write(std::string_view bytes) { js_write(bytes.data(), static_cast<int>(bytes.size())); }
bool page_wait_for_key(double timeout_ms) {
    // Only a wait yields: a key already there is taken without giving the page back.
    return js_key_waiting() != 0 || js_wait_for_key(timeout_ms) != 0;
}
bool page_key_waiting() { return js_key_waiting() != 0; }
int page_take_key() { return js_take_key(); }

// error is written only on failure.
bool page_sound_open(bool sine, double ramp_ms, int32_t timer_clock_hz, std::string& error) {
    char* bytes = js_sound_open(sine ? 1 : 0, ramp_ms, timer_clock_hz);
    if (bytes == nullptr) return true;
    error = take_string(bytes);
    return false;
}

void page_sound_event(int kind, uint16_t divisor, int64_t at_ns) {
    js_sound_event(kind, divisor, static_cast<double>(at_ns));
}
void page_sound_new_sending() { js_sound_new_sending(); }
// The page answers in a double; the cast drops any fraction of a nanosecond.
int64_t page_sound_late_limit_ns() { return static_cast<int64_t>(js_sound_late_limit_ns()); }
int64_t page_sound_heard_delay_ns() { return static_cast<int64_t>(js_sound_heard_delay_ns()); }
void page_sound_silence() { js_sound_silence(); }

// Follows page_sound_open: true leaves error as it was, false fills it with the page's message.
bool page_serial_open(std::string& error) {
    char* bytes = js_serial_open();
    if (bytes == nullptr) return true;
    error = take_string(bytes);
    return false;
}
void page_serial_set(bool asserted) { js_serial_set(asserted ? 1 : 0); }
// PageSerialKeying lowers the lines with page_serial_set(false) before it calls this, while the
// port is still open.
void page_serial_close() { js_serial_close(); }

}  // namespace taprix
