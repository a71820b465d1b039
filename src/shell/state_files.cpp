#include "shell/state_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/prompts.h"
#include "core/records.h"
#include "core/state_forms.h"
#include "engine/speed.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr std::size_t NumberLineCapacity = 78;  // 77 characters and the line end
constexpr std::size_t NameLineCapacity = 99;    // line 8: 98 bytes at most, within the 101 of the name

// A number line of TAPRIX.PAR; false when nothing at all could be read (the line
// is then empty, which reads as 0). A line longer than its 77 characters keeps
// them (the number is at its start) and the rest of it is passed over, so that
// the following lines are still read from their own starts.
bool read_number_line(InputFile& file, std::string& line) {
    if (!file.read_line(line, NumberLineCapacity)) return false;
    if (line.back() != '\n') {
        int byte = 0;
        while ((byte = file.get_byte()) >= 0 && byte != '\n') {
        }
    }
    return true;
}

int16_t read_number(InputFile& file) {
    std::string line;
    read_number_line(file, line);
    return line_to_int(line);
}

// The file's bytes laid over the image of what is in memory now.
void read_into(InputFile& file, std::string& image) {
    std::string bytes;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const int value = file.get_byte();
        if (value < 0) break;
        bytes.push_back(static_cast<char>(value));
    }
    overlay_file_bytes(bytes, image);
}

// State files that were there at start but could not be read: what they hold
// is not known, so they are never replaced.
bool settings_unreadable = false;
bool weak_chars_unreadable = false;
bool word_flags_unreadable = false;

// Opens a state file; true when it was opened. A file that is there but cannot
// be read is said in one line, with a key wait, and marked to be kept.
bool open_state_file(InputFile& file, std::string_view name, FileMode mode, bool& unreadable) {
    unreadable = false;
    if (file.open(name, mode)) return true;
    if (file.failure() == OpenFailure::missing) return false;
    unreadable = true;
    std::string reason;
    if (file.failure() == OpenFailure::not_regular)
        reason = file.failure_error() == EISDIR ? "フォルダです" : "通常のファイルではありません";
    else if (file.failure_error() == EACCES || file.failure_error() == EPERM)
        reason = "読み取り権限なし";
    else
        reason = std::strerror(file.failure_error());
    print_format("[%s] が読めません(%s)。終了時も書き換えません\n", file.name_on_disk().c_str(),
                 reason.c_str());
    press_any_key();
    return false;
}

// Replaces the file whole. The old file stays as it was unless every byte
// reached the disk; a failure at any step shows the one message.
void save_file(std::string_view name, FileMode mode, std::string_view message, std::string_view bytes,
               bool unreadable) {
    if (unreadable) {
        print_text("ファイルが書き込めません\n");
        return;
    }
    ReplacingFile file;
    if (!file.open(name, mode)) {
        print_text("ファイルが書き込めません\n");
        return;
    }
    print_text(message);
    file.write(bytes);
    if (!file.commit()) print_text("ファイルが書き込めません\n");
}

}  // namespace

void load_settings() {
    InputFile file;
    if (!open_state_file(file, "TAPRIX.PAR", FileMode::text, settings_unreadable)) {
        settings.calibration = calibrate_speed();
    } else {
        print_text("Reading [taprix.par]\n");
        std::string line;
        read_number_line(file, line);
        settings.calibration = line_to_int32(line);
        if (read_number_line(file, line)) {  // a file that ends before line 2 keeps the defaults
            settings.tone_hz = line_to_int(line);
            settings.speed_cpm = read_number(file);
            settings.block_chars = read_number(file);
            settings.block_count = read_number(file);
            settings.char_kind = read_number(file);
            settings.text_repeat = read_number(file);
            file.read_line(line, NameLineCapacity);  // missing: empty
            // The name ends at its line end (and, being a terminated string, at a NUL).
            settings.text_file_name = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
        }
        file.close();
    }
    // A speed of 0 (what an empty or missing line 3 also gives) cannot divide the
    // calibration: the default speed stands for it.
    if (settings.speed_cpm == 0) settings.speed_cpm = Settings{}.speed_cpm;
    derive_unit_count();
}

void load_weak_char_list() {
    InputFile file;
    if (!open_state_file(file, "TAPRIX.NIG", FileMode::binary, weak_chars_unreadable)) {
        weak_chars.count = 0;
        weak_chars.miss_counts.fill(0);
        return;
    }
    print_text("Reading [taprix.nig]\n");
    std::string image = weak_char_image(weak_chars);
    read_into(file, image);
    file.close();
    read_weak_char_image(image, weak_chars);
}

void load_word_check_flags() {
    InputFile file;
    if (!open_state_file(file, "TAPRIX.CHK", FileMode::binary, word_flags_unreadable)) {
        word_flags.used.fill(0);
        word_flags.used_count = 0;
        return;
    }
    print_text("Reading [taprix.chk]\n");
    std::string image = word_flag_image(word_flags);
    read_into(file, image);
    file.close();
    read_word_flag_image(image, word_flags);
}

void save_word_check_flags() {
    save_file("TAPRIX.CHK", FileMode::binary, "\nSaving [taprix.chk]\n", word_flag_image(word_flags), word_flags_unreadable);
}

void save_weak_char_list() {
    save_file("TAPRIX.NIG", FileMode::binary, "Saving [taprix.nig]\n", weak_char_image(weak_chars), weak_chars_unreadable);
}

void save_settings() {
    std::string text;
    for (const int32_t number : {settings.calibration, int32_t{settings.tone_hz}, int32_t{settings.speed_cpm},
                                 int32_t{settings.block_chars}, int32_t{settings.block_count},
                                 int32_t{settings.char_kind}, int32_t{settings.text_repeat}})
        text += std::to_string(number) + "\n";
    text += settings.text_file_name + "\n";  // text mode writes each line end as CR LF
    save_file("TAPRIX.PAR", FileMode::text, "Saving [taprix.par]\n", text, settings_unreadable);
}

}  // namespace taprix
