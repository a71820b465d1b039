// Files with DOS rules: a name is found in its folder (the current one unless the
// name says otherwise) without regard to case; text mode drops CR on reading,
// ends the text at byte 26 and writes "\n" as CR LF; binary mode is byte for byte.
// Only regular files are read: a folder, a FIFO or a device is refused at once.
// State files are replaced whole: written to a temporary file in the same folder
// and renamed over the old one, so an interrupted save never leaves a part file.
// A file of lines (the practice record) grows by whole lines only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace taprix {

enum class FileMode { text, binary };

// Why a file could not be opened for reading.
enum class OpenFailure {
    none,
    missing,      // no file of that name (in any case)
    unreadable,   // there, but no right to read it or not readable (see the error)
    not_regular,  // there, but a folder, a FIFO, a device: no data file
};

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    bool open(std::string_view name, FileMode mode);
    void close();
    // After a failed open: why, the errno of the failure, the name as on disk.
    OpenFailure failure() const { return failure_; }
    int failure_error() const { return failure_error_; }
    const std::string& name_on_disk() const { return name_on_disk_; }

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
    OpenFailure failure_ = OpenFailure::none;
    int failure_error_ = 0;
    std::string name_on_disk_;
};

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // without a commit the temporary file is removed

    // Creates the temporary file beside the file `name` stands for (through
    // symbolic links, beside their target). False when the file may not be
    // written (no write permission for anyone, or not for us; not a regular
    // file) or nothing can be made. A folder that refuses the temporary file
    // while the file itself may be written gets the file written in place.
    // Stale temporary files of the same name that a killed save left behind
    // are removed first.
    bool open(std::string_view name, FileMode mode);
    void write(std::string_view bytes);  // text mode: "\n" becomes CR LF
    // Flushes, syncs and renames over the old file. False when any write, the
    // sync or the rename failed; the old file is then left as it was (written
    // in place: as far as the write went).
    bool commit();
    bool in_place() const { return in_place_; }

private:
    void discard();
    int descriptor_ = -1;
    FileMode mode_ = FileMode::binary;
    bool failed_ = false;
    bool in_place_ = false;
    std::string in_place_bytes_;  // written at commit, so a failed write changes nothing
    std::string temporary_name_;
    std::string final_name_;
};

// Appends `line`, which ends with its line end ("\r\n" or "\n"), to the file
// `name` (found without regard to case; a new one is created as named),
// holding a lock against other appenders of it meanwhile. A new or empty file
// gets `header` (also a whole line) first, in the same write. The file never
// holds a part of a line: a last line without its line end, which only a
// crash in the middle of a write leaves, is removed first; the room the bytes
// need is taken on the disk before they are written, in one write to the end
// of the file; a write that fails part-way all the same is cut back. Returns
// 0, or the errno of the failure, the file then as it was (EISDIR or EINVAL
// when the name is a folder, a FIFO or a device).
int append_whole_line(std::string_view name, std::string_view header, std::string_view line);

// From a signal handler (async-signal-safe): removes the temporary file of a
// save in progress, so that an ended program leaves none behind.
void remove_unfinished_temporary_file() noexcept;
// A temporary file left by a save this long ago is stale: no save takes so long.
constexpr int StaleTemporarySeconds = 60;

// Fault injection for tests of the save path. Counts are of write calls made
// through ReplacingFile::write; a negative value never fails.
struct FileFaults {
    bool fail_create = false;     // the temporary file cannot be created
    int fail_write_after = -1;    // this many writes succeed, the next ones fail
    bool fail_commit = false;     // the sync or rename fails
    // append_whole_line: its write fails with this errno (0: never) after
    // writing this many of its bytes, as a disk that fills meanwhile.
    int fail_append_with = 0;
    std::size_t append_bytes_before_failure = 0;
};
void set_file_faults(const FileFaults& faults);

}  // namespace taprix
