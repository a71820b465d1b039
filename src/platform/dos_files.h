// Files with DOS rules: a name is found in its folder (the current one unless the
// name says otherwise) without regard to case; text mode drops CR on reading,
// ends the text at byte 26 and writes "\n" as CR LF; binary mode is byte for byte.
// State files are replaced whole: written to a temporary file in the same folder
// and renamed over the old one, so an interrupted save never leaves a part file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace taprix {

enum class FileMode { text, binary };

// The name as it stands on disk for a case-blind match of `name`, or nothing.
std::optional<std::string> find_file_name(std::string_view name);

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    bool open(std::string_view name, FileMode mode);
    bool is_open() const { return file_ != nullptr; }
    void close();

    // The next byte, or -1 at the end. In text mode CRs are skipped and a byte 26
    // ends the text for good (until the next seek).
    int get_byte();
    // Like fgets: appends up to capacity - 1 bytes to a fresh line, stopping after
    // a LF. False when nothing at all could be read (end of the text).
    bool read_line(std::string& line, std::size_t capacity);
    // Positions at a byte offset from the start of the file.
    bool seek(int32_t offset);

private:
    std::FILE* file_ = nullptr;
    FileMode mode_ = FileMode::binary;
    bool ended_ = false;  // text mode: byte 26 seen
};

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // without a commit the temporary file is removed

    // Creates the temporary file beside `name`. False when that is impossible.
    bool open(std::string_view name, FileMode mode);
    void write(std::string_view bytes);  // text mode: "\n" becomes CR LF
    // Flushes, syncs and renames over the old file. False when any write, the
    // sync or the rename failed; the old file is then left as it was.
    bool commit();

private:
    void discard();
    int descriptor_ = -1;
    FileMode mode_ = FileMode::binary;
    bool failed_ = false;
    std::string temporary_name_;
    std::string final_name_;
};

// Fault injection for tests of the save path. Counts are of write calls made
// through ReplacingFile::write; a negative value never fails.
struct FileFaults {
    bool fail_create = false;     // the temporary file cannot be created
    int fail_write_after = -1;    // this many writes succeed, the next ones fail
    bool fail_commit = false;     // the sync or rename fails
};
void set_file_faults(const FileFaults& faults);

}  // namespace taprix
