/*
 * Keeps the characters the learner missed in a list of 50 places, which misses add to, the review
 * draws from, and the menu shows, empties or replaces. An entry is a character and its miss count
 * at the same index of two arrays, so whatever moves or fills one must do the same to the other.
 * Only the first count entries are valid; characters beyond them may be left over.
 */
#include "drills/character/weak_chars.h"

#include <algorithm>
#include <utility>

#include "core/random.h"
#include "core/records.h"
#include "engine/morse_table.h"
#include "platform/platform.h"

namespace taprix {

namespace {
// The entries an operation may touch. The loader keeps count in 0..50, but a
// count from anywhere else must still never index past the 50 places.
int valid_entries() { return std::clamp<int>(weak_chars.count, 0, WeakCharCapacity); }

constexpr std::size_t HandSetLineCapacity = 100;
}  // namespace

void weak_char_record(char c) {
    if (weak_chars.count >= WeakCharCapacity) return;
    const int valid = valid_entries();
    for (int i = 0; i < valid; ++i) {
        if (weak_chars.chars[static_cast<std::size_t>(i)] == c) {
            ++weak_chars.miss_counts[static_cast<std::size_t>(i)];
            return;
        }
    }
    // With no match found, valid is the index of the first free place.
    weak_chars.chars[static_cast<std::size_t>(valid)] = c;
    weak_chars.miss_counts[static_cast<std::size_t>(valid)] = 1;
    weak_chars.count = static_cast<int16_t>(valid + 1);
}

void weak_char_pick(std::string& out) {
    const int valid = valid_entries();
    // With an empty list, out keeps what it held and no random number is drawn.
    if (valid < 1) return;
    // Miss counts carry no weight here; a character set twice by hand has two entries and so more
    // chances.
    out.assign(1, weak_chars.chars[static_cast<std::size_t>(rand() % valid)]);
}

void weak_char_show() {
    clear_screen();
    const int valid = valid_entries();
    if (valid < 1) {
        print_text("苦手文字はありません\n");
        hold_message();  // the menu clears the screen at once
        return;
    }
    // Bubble sort: equal counts keep their order, and the new order stays.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(valid); ++i) {
            // The comparison must stay strict: with <=, equal neighbours would swap on every pass
            // and the loop would never end.
            if (weak_chars.miss_counts[i] < weak_chars.miss_counts[i + 1]) {
                std::swap(weak_chars.miss_counts[i], weak_chars.miss_counts[i + 1]);
                std::swap(weak_chars.chars[i], weak_chars.chars[i + 1]);
                swapped = true;
            }
        }
    }
    clear_screen();
    print_text("\n-------------------<< 苦手文字 >>-------------------------\n\n");
    // Four entries to a line: six entries print as four and two.
    for (int line = 0; line < valid; line += 4) {
        for (int i = line; i < line + 4 && i < valid; ++i)
            print_format("[ %c ]->%d 回   ", weak_chars.chars[static_cast<std::size_t>(i)],
                         weak_chars.miss_counts[static_cast<std::size_t>(i)]);
        print_text("\n");
    }
    print_text("\n----------------------------------------------------------\n");
    print_text("\n何かキーを押してください");
    read_key();
}

void weak_char_clear() {
    weak_chars.count = 0;
    weak_chars.miss_counts.fill(0);
}

void weak_char_set_by_hand() {
    clear_screen();
    move_cursor(8, 25);
    print_text("<< 苦手文字の手動セット >>\n");
    move_cursor(10, 15);
    print_text("文字列を入力してください");
    std::string line = read_line(HandSetLineCapacity);
    // Cut to the 50 places, so that the copies below stay inside the arrays.
    if (line.size() > WeakCharCapacity) line.resize(WeakCharCapacity);
    // The whole line is checked before the list is touched, so a refused line leaves the old list
    // as it was.
    for (char& c : line) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!in_morse_charset(c)) {
            print_text("モールスに無い文字があります\n");
            hold_message();  // the menu clears the screen at once
            return;
        }
    }
    // The line replaces the list rather than adding to it, and an empty line empties it.
    std::copy(line.begin(), line.end(), weak_chars.chars.begin());
    std::fill_n(weak_chars.miss_counts.begin(), line.size(), int16_t{1});
    weak_chars.count = static_cast<int16_t>(line.size());
}

}  // namespace taprix
