/*
 * Writes practice items as CSV lines and reads them back. Both directions share the Column order
 * and ColumnNames: record_line fills an array indexed by Column and joins it, while read_record
 * splits each line, finds the columns through the header and checks the numbers before it builds
 * an item. A line that fails is counted and left out, so one bad line does not cost the rest.
 * Times are held as UTC milliseconds with the offset of their place, and the day functions work on
 * the local calendar day.
 */
#include "core/practice_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "core/records.h"

namespace taprix {

namespace {

// These values index ColumnNames, the fields of a line being written and the map in read_record.
// Their order is also the order assumed for a record without a header, so moving one changes how
// such a record is read. column_count must stay last, as it sizes the arrays.
enum Column {
    column_time,
    column_drill,
    column_mode,
    column_size,
    column_framing,
    column_retry,
    column_file,
    column_line,
    column_cpm,
    column_tone_hz,
    column_text,
    column_characters,
    column_sound_ms,
    column_speed,
    column_repeat,
    column_stopped,
    column_paused,
    column_end,
    column_item_ms,
    column_answer,
    column_right,
    column_answer_ms,
    column_count
};

// The names must stand in the order of Column. A name left out at the end would still compile and
// leave an empty string in its place.
constexpr std::array<std::string_view, column_count> ColumnNames = {
    "time",   "drill",   "mode",   "size",    "framing", "retry", "file",    "line",
    "cpm",    "tone_hz", "text",   "characters", "sound_ms", "speed", "repeat", "stopped",
    "paused", "end",     "item_ms", "answer", "right",   "answer_ms"};

// A field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// blank at either end, its quotes doubled.
std::string csv_field(std::string_view value) {
    // Line ends force quotes too, but read_record cuts at each LF before it looks at quotes. Texts
    // must therefore pass through visible_text before they come here. As an example, a,"b is
    // written as "a,""b".
    const bool quoted = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quoted) return std::string(value);
    std::string field = "\"";
    for (const char c : value) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + '"';
}

// An absent number gives an empty field, which reads back as absent and stays distinct from a
// measured 0.
std::string number_field(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// The fields must already be quoted where needed, because nothing is escaped here.
std::string join_line(const std::array<std::string, column_count>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += fields[i];
    }
    return line + "\r\n";
}

// The fields of one line; false when its quotes do not close or text
// follows a closing quote.
bool split_fields(std::string_view line, std::vector<std::string>& fields) {
    // The caller reuses the vector from line to line.
    fields.clear();
    std::size_t at = 0;
    // Each turn takes one field and stops at its comma or at the end of the line. An empty line
    // gives one empty field, and "a," gives two, the second empty.
    for (;;) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            ++at;
            for (;;) {
                if (at >= line.size()) return false;
                if (line[at] == '"') {
                    // Two quotes in a row stand for one quote in the text, and a lone one closes
                    // the field. So "a""b" within its quotes gives a"b.
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line[at++];
            }
            if (at < line.size() && line[at] != ',') return false;
        } else {
            const std::size_t comma = line.find(',', at);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field.assign(line.substr(at, end - at));
            // A quote inside an unquoted field refuses the whole line, as csv_field would have
            // quoted such a field.
            if (field.find('"') != std::string::npos) return false;
            at = end;
        }
        fields.push_back(std::move(field));
        if (at >= line.size()) return true;
        ++at;  // the comma
    }
}

bool parse_int(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text, so "12x" fails, as does a value too large for 64
    // bits. A leading minus is accepted, but a plus or a blank is not.
    return error == std::errc() && end == text.data() + text.size();
}

// A number field: empty is none; anything else must be a whole number.
bool parse_optional(std::string_view text, std::optional<int64_t>& value) {
    // Cleared first, so that a refused field does not leave an older number behind.
    value.reset();
    if (text.empty()) return true;
    int64_t number = 0;
    if (!parse_int(text, number)) return false;
    value = number;
    return true;
}

// An empty field gives 0, which lies within the range of each caller here. The limits are what
// make the later casts to narrower types keep the value.
bool parse_number(std::string_view text, int64_t& value, int64_t low, int64_t high) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    return parse_int(text, value) && value >= low && value <= high;
}

// An empty field, or a column the header does not have, means no.
bool parse_flag(std::string_view text, bool& value) {
    if (text != "y" && text != "n" && !text.empty()) return false;
    value = text == "y";
    return true;
}

// Division rounded down, where C++ rounds toward zero. One millisecond before 1970 is -1, which
// must fall in day -1: -1 / 86400000 is 0, and the correction makes it -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Digits at text[at..at+count) as a number; false for any other character.
bool digits(std::string_view text, std::size_t at, std::size_t count, int64_t& value) {
    // Unlike parse_int this takes no sign, so a "-5" in a two-digit place of a date is refused.
    // The value may be half built when the result is false.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The date is turned into a day number and back, and is valid when it comes back unchanged.
// 2026-02-30 comes back as 2026-03-02 and is refused, so no table of month lengths or leap years
// is needed.
bool valid_date(int64_t year, int64_t month, int64_t day) {
    if (month < 1 || month > 12 || day < 1) return false;
    int64_t next_year = 0, next_month = 0, next_day = 0;
    civil_from_days(days_from_civil(year, month, day), next_year, next_month, next_day);
    return next_year == year && next_month == month && next_day == day;
}

}  // namespace

// The position counts from 0 and the menu from 1, so "text" at position 3 gives 4. The spelling
// must match exactly.
int drill_number(std::string_view name) {
    for (std::size_t i = 0; i < std::size(DrillNames); ++i)
        if (DrillNames[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

std::string_view kind_record_name(int16_t kind) {
    switch (kind) {
    case kind_letters: return "letters";
    case kind_digits: return "digits";
    case kind_symbols: return "symbols";
    case kind_letters_digits: return "letters+digits";
    default: return "letters+digits+symbols";  // any other value draws as kind 4
    }
}

std::string record_header() {
    std::array<std::string, column_count> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = std::string(ColumnNames[i]);
    return join_line(fields);
}

std::string record_line(const RecordItem& item) {
    const auto flag = [](bool value) { return std::string(value ? "y" : "n"); };
    std::array<std::string, column_count> fields;
    fields[column_time] = format_record_time(item.time);
    // visible_text comes before csv_field here and for the other texts, so that control bytes are
    // already in caret form when the quoting is decided.
    fields[column_drill] = csv_field(visible_text(item.drill));
    fields[column_mode] = csv_field(visible_text(item.mode));
    fields[column_size] = csv_field(visible_text(item.size));
    fields[column_framing] = csv_field(visible_text(item.framing));
    fields[column_retry] = csv_field(visible_text(item.retry));
    fields[column_file] = csv_field(visible_text(item.file));
    fields[column_line] = item.line > 0 ? std::to_string(item.line) : std::string();
    fields[column_cpm] = std::to_string(item.cpm);
    fields[column_tone_hz] = std::to_string(item.tone_hz);
    fields[column_text] = csv_field(visible_text(item.text));
    fields[column_characters] = item.characters ? std::to_string(*item.characters) : std::string();
    fields[column_sound_ms] = number_field(item.sound_ms);
    fields[column_speed] = csv_field(visible_text(item.speed));
    fields[column_repeat] = std::to_string(item.repeat);
    fields[column_stopped] = flag(item.stopped);
    fields[column_paused] = flag(item.paused);
    fields[column_end] = csv_field(visible_text(item.end));
    fields[column_item_ms] = number_field(item.item_ms);
    fields[column_answer] = csv_field(visible_text(item.answer));
    fields[column_right] = csv_field(visible_text(item.right));
    fields[column_answer_ms] = number_field(item.answer_ms);
    return join_line(fields);
}

std::string format_record_time(const LocalTime& time) {
    // The offset is added before the split into day and time. 22:12 UTC on 30 April at +540
    // minutes thus becomes 07:12 on 1 May.
    const int64_t local_ms = time.unix_ms + int64_t{time.utc_offset_minutes} * 60000;
    const int64_t day = floor_div(local_ms, 86400000);
    // Because the day was rounded down, this lies from 0 to 86399999 even for times before 1970,
    // and no part of the clock comes out negative.
    const int64_t in_day = local_ms - day * 86400000;
    int64_t year = 0, month = 0, date = 0;
    civil_from_days(day, year, month, date);
    const int32_t offset = time.utc_offset_minutes;
    // The sign is printed by itself, so the hours and minutes need the size alone. An offset of
    // -570 gives "-09:30"; dividing the signed value would put a minus before both parts.
    const int32_t offset_size = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld%c%02d:%02d",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(date),
                  static_cast<long long>(in_day / 3600000), static_cast<long long>(in_day / 60000 % 60),
                  static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000),
                  offset < 0 ? '-' : '+', offset_size / 60, offset_size % 60);
    return text;
}

bool parse_record_time(std::string_view text, LocalTime& time) {
    // 2026-05-01T07:12:03.456+09:00
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return false;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, offset_hours = 0,
            offset_minutes = 0;
    // The length and separators were checked above, so these positions exist and hold only what
    // digits accepts.
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second) ||
        !digits(text, 20, 3, ms) || !digits(text, 24, 2, offset_hours) || !digits(text, 27, 2, offset_minutes))
        return false;
    // A leap second (60) is refused. The offset may run up to 18:59 either way.
    if (!valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59 || offset_hours > 18 ||
        offset_minutes > 59)
        return false;
    // The sign covers hours and minutes together: "-09:30" is -(9 * 60 + 30), or -570.
    const int64_t offset = (offset_hours * 60 + offset_minutes) * (text[23] == '-' ? -1 : 1);
    const int64_t local_ms =
        ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
    // Taking the offset away undoes what format_record_time added. The result is stored only here,
    // so a refused text leaves the caller's time as it was.
    time.unix_ms = local_ms - offset * 60000;
    time.utc_offset_minutes = static_cast<int32_t>(offset);
    return true;
}

// The day is that of the place where the item was recorded, by the offset stored with it, and not
// the day in UTC or where the report is made.
int64_t local_day(const LocalTime& time) {
    return floor_div(time.unix_ms + int64_t{time.utc_offset_minutes} * 60000, 86400000);
}

std::string format_day(int64_t day) {
    int64_t year = 0, month = 0, date = 0;
    civil_from_days(day, year, month, date);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(date));
    return text;
}

// The size test comes first because the tests after it index into the text. The day is set only
// when the date is valid.
bool parse_day(std::string_view text, int64_t& day) {
    int64_t year = 0, month = 0, date = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, year) ||
        !digits(text, 5, 2, month) || !digits(text, 8, 2, date) || !valid_date(year, month, date))
        return false;
    day = days_from_civil(year, month, date);
    return true;
}

RecordRead read_record(std::string_view bytes) {
    RecordRead read;
    std::array<int, column_count> index{};  // the field of each column, -1 for none
    // Until a header says otherwise, each column is the field at its own position.
    for (int i = 0; i < column_count; ++i) index[static_cast<std::size_t>(i)] = i;
    std::size_t fields_per_line = column_count;
    bool first = true;
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        // The rest is left out even if its fields look complete, since a cut number such as "12"
        // from "1250" would still read as a number.
        if (end == std::string_view::npos) {
            read.torn_tail = true;
            break;
        }
        std::string_view line = bytes.substr(at, end - at);
        // Moved on before the checks, because each "continue" below relies on it to reach the next
        // line.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!split_fields(line, fields)) {
            first = false;
            ++read.damaged_lines;
            continue;
        }
        // Only the first line can be a header, and the field "time" marks it. A header further
        // down is counted as damaged, since "time" is no valid time.
        const bool header = first && std::find(fields.begin(), fields.end(), "time") != fields.end();
        first = false;
        if (header) {
            // Columns the header does not name stay at -1. If a name appears twice, the later
            // field is used.
            index.fill(-1);
            for (std::size_t f = 0; f < fields.size(); ++f)
                for (std::size_t c = 0; c < ColumnNames.size(); ++c)
                    if (fields[f] == ColumnNames[c]) index[c] = static_cast<int>(f);
            // Unknown columns count here as well, as the lines below the header carry them too.
            fields_per_line = fields.size();
            continue;
        }
        if (line.empty()) continue;
        if (fields.size() != fields_per_line) {
            ++read.damaged_lines;
            continue;
        }
        // A column that is missing reads as an empty field, so older or shorter forms give 0,
        // absent or no instead of damage.
        const auto field = [&](Column column) -> std::string_view {
            const int f = index[column];
            return f < 0 ? std::string_view() : std::string_view(fields[static_cast<std::size_t>(f)]);
        };
        RecordItem item;
        int64_t line_number = 0, cpm = 0, tone = 0, repeat = 0;
        std::optional<int64_t> characters;
        // The time is the one field that may not be empty. A number or flag that does not parse
        // costs the whole line, and the half-filled item is dropped.
        const bool ok = parse_record_time(field(column_time), item.time) &&
                        parse_number(field(column_line), line_number, 0, INT32_MAX) &&
                        parse_number(field(column_cpm), cpm, INT16_MIN, INT16_MAX) &&
                        parse_number(field(column_tone_hz), tone, INT16_MIN, INT16_MAX) &&
                        parse_optional(field(column_characters), characters) &&
                        parse_optional(field(column_sound_ms), item.sound_ms) &&
                        parse_number(field(column_repeat), repeat, 0, INT32_MAX) &&
                        parse_flag(field(column_stopped), item.stopped) &&
                        parse_flag(field(column_paused), item.paused) &&
                        parse_optional(field(column_item_ms), item.item_ms) &&
                        parse_optional(field(column_answer_ms), item.answer_ms);
        if (!ok) {
            ++read.damaged_lines;
            continue;
        }
        item.drill = field(column_drill);
        item.mode = field(column_mode);
        item.size = field(column_size);
        item.framing = field(column_framing);
        item.retry = field(column_retry);
        item.file = field(column_file);
        // The casts keep the values because parse_number has checked the ranges.
        item.line = static_cast<int32_t>(line_number);
        item.cpm = static_cast<int16_t>(cpm);
        item.tone_hz = static_cast<int16_t>(tone);
        item.text = field(column_text);
        // A count that is a number but out of range is only left absent, and the rest of the item
        // is kept.
        if (characters && *characters >= 0 && *characters <= INT32_MAX)
            item.characters = static_cast<int32_t>(*characters);
        item.speed = field(column_speed);
        item.repeat = static_cast<int32_t>(repeat);
        item.end = field(column_end);
        item.answer = field(column_answer);
        item.right = field(column_right);
        read.items.push_back(std::move(item));
    }
    return read;
}

}  // namespace taprix
