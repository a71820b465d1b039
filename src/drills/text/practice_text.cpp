#include "drills/text/practice_text.h"

#include "core/prompts.h"
#include "core/records.h"
#include "engine/morse_table.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr std::size_t LongestLine = 500;
constexpr std::size_t LongestLineShown = 998;  // of a longer line only this much is shown

void refuse(const char* message, const std::string& line) {
    print_text(message);
    // Every control byte shown, so that the one refused can be seen.
    print_format("[%s]\n", visible_text(line).c_str());
    press_any_key();
}

bool only_morse_characters(const std::string& line) {
    for (const char c : line)
        if (c != ' ' && !in_morse_charset(c)) return false;
    return true;
}

void not_found(const std::string& name) {
    print_format("テキストファイル [%s] が見つかりません\n", name.c_str());
    press_any_key();
}

}  // namespace

int16_t check_practice_text(const std::string& name) {
    InputFile file;
    if (!file.open(name, FileMode::text)) {
        not_found(name);
        return -1;
    }
    int lines = 0;  // stops counting at 3000: that is already too many
    for (;;) {
        std::string line;          // the first LongestLineShown characters
        std::size_t length = 0;    // every character of the line
        bool line_feed = false;
        for (int byte = file.get_byte(); byte >= 0; byte = file.get_byte()) {
            if (byte == '\n') {
                line_feed = true;
                break;
            }
            if (line.size() < LongestLineShown) line.push_back(static_cast<char>(byte));
            ++length;
        }
        if (!line_feed && length == 0) break;  // nothing after the last LF: no line
        if (lines <= MaximumTextLines) ++lines;
        if (length > LongestLine) {
            file.close();
            refuse("500 char 以上の長い文字列があります\n", line);
            return -1;
        }
        if (!only_morse_characters(line)) {
            file.close();
            refuse("欧文モールスに無い文字があります\n", line);
            return -1;
        }
        if (!line_feed) break;
    }
    file.close();
    if (lines < 2) {
        print_text("テキストは２行以上作成してください\n");
        press_any_key();
        return -1;
    }
    if (lines > MaximumTextLines) {
        print_text("テキストの行数がオーバーしました\n");
        press_any_key();
        return -1;
    }
    return 0;
}

int16_t index_practice_text(const std::string& name) {
    InputFile file;
    if (!file.open(name, FileMode::binary)) {
        // The file went away after the check: no stale or partial index may
        // reach the drills.
        text_lines.line_count = 0;
        not_found(name);
        return -1;
    }
    // Built aside and taken whole, so the table is never left half filled.
    TextLineIndex index;
    int64_t position = 0;
    for (;;) {
        // CRs count for nothing in the check, so a remainder of CRs alone is no line.
        const int64_t line_start = position;
        int byte = file.get_byte();
        while (byte == '\r') {
            ++position;
            byte = file.get_byte();
        }
        if (byte < 0 || byte == 26) break;
        index.line_offsets[static_cast<std::size_t>(index.line_count)] = static_cast<int32_t>(line_start);
        ++index.line_count;
        if (index.line_count == MaximumTextLines) break;
        while (byte != '\n') {
            ++position;
            byte = file.get_byte();
            if (byte < 0 || byte == 26) break;
        }
        if (byte != '\n') break;
        ++position;  // the LF
    }
    file.close();
    text_lines = index;
    return 0;
}

void read_text_line(InputFile& file, int line, std::string& buffer) {
    buffer.clear();
    if (line < 0 || line >= text_lines.line_count) return;
    if (!file.seek(text_lines.line_offsets[static_cast<std::size_t>(line)])) return;
    for (int byte = file.get_byte(); byte >= 0 && byte != '\n' && byte != 26; byte = file.get_byte()) {
        if (byte == '\r') continue;
        if (buffer.size() < TextLineCapacity - 1) buffer.push_back(static_cast<char>(byte));
    }
}

int16_t count_non_blank(std::string_view text) {
    int16_t count = 0;
    for (const char c : text) {
        if (c == '\0') break;
        if (c != ' ') ++count;
    }
    return count;
}

}  // namespace taprix
