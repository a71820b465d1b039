// The practice record's form: one CSV line (RFC 4180, UTF-8, CR LF) for every
// item a drill sounds and every answer of the single-character check, under
// a header line that names the columns. What writes it is record_writer.h;
// what reads it back (the companion commands, the tests) is read_record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace taprix {

// The drills by their names in the record, in the order of the main menu
// (drill 1 is "block" ... drill 7 "word-length").
inline constexpr std::string_view DrillNames[] = {"block", "pseudo-english", "char-check", "text",
                                                  "keyboard", "word-image", "word-length"};
// The main menu's number of a drill's name, 0 for none.
int drill_number(std::string_view name);
// A character kind as the record names it ("letters" ... "letters+digits+symbols").
std::string_view kind_record_name(int16_t kind);

// One line. Empty strings and absent numbers are empty fields.
struct RecordItem {
    LocalTime time{};       // when its sounding began
    std::string drill;      // one of DrillNames
    std::string mode;       // what the drill draws or how it shows: a kind, "weak", "sequential"/"random",
                            // "single"/"moving"/"growing"
    std::string size;       // block: characters x blocks ("5x5"); pseudo-English: characters asked;
                            // word length: length x words ("4x10")
    std::string framing;    // "y" or "n" where the drill asks for HR HR BT ... AR
    std::string retry;      // single-character check: "y" when a miss is asked again at once
    std::string file;       // text file drill: the practice text; word-length drill: its word file
    int32_t line = 0;       // text file drill: the line sent, from 1 (0: none)
    int16_t cpm = 0;        // the speed set
    int16_t tone_hz = 0;    // the tone set (-1 and 0 silent)
    std::string text;       // exactly as sounded (the character asked, in the check)
    std::optional<int32_t> characters;  // Morse characters sounded (the speed report's count)
    std::optional<int64_t> sound_ms;    // its sounding, from the first wait to the last
    std::string speed;      // the achieved speed as shown ("75.00"), "" when none was shown
    int32_t repeat = 0;     // how often the same item sounded just before (R, the repeat count, a retry)
    bool stopped = false;   // Space cut the sounding short
    bool paused = false;    // Space paused at the prompt
    std::string end;        // how it ended: next, timeout, repeat, quit; answer in the check
    std::optional<int64_t> item_ms;     // from its start to its end, a pause not counted
    std::string answer;     // single-character check: the key as judged; "" for none
    std::string right;      // single-character check: "y" or "n"
    std::optional<int64_t> answer_ms;   // from the character's last key-up, as heard, to the key
};

// The header line and one item's line, each ended by CR LF. Texts are shown
// as on the screen: a control byte in caret form (^J), a byte that is no
// UTF-8 as ?; so every line is one line of UTF-8, and reads back as it is.
std::string record_header();
std::string record_line(const RecordItem& item);
// "2026-05-01T07:12:03.456+09:00"; and back (false for any other form).
std::string format_record_time(const LocalTime& time);
bool parse_record_time(std::string_view text, LocalTime& time);
// The local calendar day of a time, as days since 1970-01-01.
int64_t local_day(const LocalTime& time);
// "2026-05-01" for a day of local_day, and back (false for any other form).
std::string format_day(int64_t day);
bool parse_day(std::string_view text, int64_t& day);

struct RecordRead {
    std::vector<RecordItem> items;
    int damaged_lines = 0;   // lines that are no record line, left out
    bool torn_tail = false;  // the last line had no line end (a crash cut it): left out
};
// Reads a record's bytes: the header says which column is which (without
// one, the columns are in the order of record_header()); columns it does not
// know are passed over.
RecordRead read_record(std::string_view bytes);

}  // namespace taprix
