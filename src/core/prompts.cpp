/*
 * Reads numbers from typed lines and handles the keys pressed between drill items. repeat_while_r
 * sounds an item and asks after_drill_prompt what comes next, which also closes the item in the
 * practice record, so each sounding gets its own end.
 */
#include "core/prompts.h"

#include "core/record_writer.h"
#include "platform/platform.h"

namespace taprix {

namespace {
// Skips blanks, takes one sign at most and stops at the first character that is no digit: "12abc"
// gives 12, and a line without a number gives 0.
uint32_t leading_number(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) {
        negative = line[i] == '-';
        ++i;
    }
    uint32_t value = 0;  // unsigned arithmetic wraps without undefined behaviour
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(line[i] - '0');
    return negative ? 0u - value : value;
}
}  // namespace

// Only the low 16 bits are kept, so "40000" becomes -25536 and "65537" becomes 1.
int16_t line_to_int(std::string_view line) {
    return static_cast<int16_t>(static_cast<uint16_t>(leading_number(line)));
}

int32_t line_to_int32(std::string_view line) { return static_cast<int32_t>(leading_number(line)); }

int after_drill_prompt(int timeout_seconds, std::string_view pause_text) {
    print_text("\nHit Any Key (Q:quit R:retry Space:pause)");
    // Returned on a timeout; it is neither q nor r, so callers go on.
    int result = 'a';
    bool paused = false;
    bool timed_out = false;
    int64_t ended_ns = 0;  // the item sounded before ends with the key, or the Space that paused
    const int32_t t0 = time();
    for (;;) {
        if (key_waiting()) {
            result = read_key();
            // Taken before the wait below, so that a pause does not lengthen the item.
            ended_ns = moment_ns();
            if (result == ' ') {
                paused = true;
                print_text(pause_text);
                // This wait has no time limit. The key that ends the pause decides what follows,
                // so Space and then Q quits.
                result = read_key();
            }
            break;
        }
        // A waiting key is looked for first and wins over the timeout. With a timeout of 0 the
        // prompt ends at once if no key waits.
        if (time() - t0 >= timeout_seconds) {
            timed_out = true;
            ended_ns = moment_ns();
            break;
        }
    }
    const std::string_view end = result == 'q' || result == 'Q' ? "quit"
                                 : result == 'r' || result == 'R' ? "repeat"
                                 : timed_out                      ? "timeout"
                                                                  : "next";
    end_record_item(end, paused, ended_ns);
    return result;
}

void press_any_key() {
    print_text("何かキーを押してください\n");
    read_key();
}

char shown_key(int key) { return key < NonMorseKey ? static_cast<char>(key) : '?'; }

int read_answer_key() {
    const int key = read_key();
    print_format("%c\n", shown_key(key));
    // The key goes back unchanged even when it was shown as "?".
    return key;
}

bool repeat_while_r(const std::function<void()>& sound, int timeout_seconds, std::string_view pause_text) {
    // Starting with r makes the item sound at least once. A timeout ends the loop like any other
    // key, with true.
    int key = 'r';
    while (key == 'r' || key == 'R') {
        sound();
        key = after_drill_prompt(timeout_seconds, pause_text);
        if (key == 'q' || key == 'Q') return false;
    }
    return true;
}

}  // namespace taprix
