/*
 * Reads and writes files for the program in three ways. InputFile resolves the name on disk, then
 * hands out bytes one at a time, and read_line and seek build on that. ReplacingFile gathers
 * output in a temporary file, or in memory when it must write in place, and only commit touches
 * the final file; discard undoes an open that was not committed. append_whole_line does its whole
 * job in one call: it repairs the tail, takes room, writes, and cuts back on failure. The injected
 * faults are shared by both writing paths.
 */
#include "platform/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/system.h"

namespace taprix {

namespace {

FileFaults injected_faults;
// Counts only while fail_write_after is not negative. With a limit of 2, the calls that see 0 and
// 1 pass and the one that sees 2 fails.
int writes_made = 0;

}  // namespace

// Starts the count again, so a new limit is measured from this call on.
void set_file_faults(const FileFaults& faults) {
    injected_faults = faults;
    writes_made = 0;
}

// ---- InputFile ----

bool InputFile::open(std::string_view name, FileMode mode) {
    close();
    mode_ = mode;
    ended_ = false;
    failure_ = OpenFailure::none;
    failure_error_ = 0;
    const auto on_disk = find_file_name(name);
    // When nothing matches, the name as asked for is kept, so name_on_disk() still has something
    // to report.
    name_on_disk_ = on_disk ? *on_disk : std::string(name);
    if (!on_disk) {
        failure_ = OpenFailure::missing;
        failure_error_ = ENOENT;
        return false;
    }
    file_ = open_input_file(*on_disk, failure_, failure_error_);
    return file_ != nullptr;
}

// Leaves the failure and the name as they are; open() resets them after calling this.
void InputFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int InputFile::get_byte() {
    if (!file_ || ended_) return -1;
    for (;;) {
        const int byte = std::fgetc(file_);
        if (byte == EOF) return -1;
        // Binary mode returns before the CR and byte 26 tests. In text mode the bytes A, CR, LF,
        // 26, B come out as A, LF and then -1 on every further call.
        if (mode_ == FileMode::binary) return byte;
        if (byte == '\r') continue;
        if (byte == 26) {
            ended_ = true;
            return -1;
        }
        return byte;
    }
}

bool InputFile::read_line(std::string& line, std::size_t capacity) {
    line.clear();
    // A capacity of 1 would leave room for the terminator only, and 0 would wrap around in
    // capacity - 1 below.
    if (capacity < 2) return false;
    while (line.size() < capacity - 1) {
        const int byte = get_byte();
        if (byte < 0) break;
        line.push_back(static_cast<char>(byte));
        if (byte == '\n') break;
    }
    return !line.empty();
}

bool InputFile::seek(int32_t offset) {
    if (!file_ || offset < 0) return false;
    ended_ = false;
    return std::fseek(file_, offset, SEEK_SET) == 0;
}

// ---- ReplacingFile ----

bool ReplacingFile::open(std::string_view name, FileMode mode) {
    // An object can be opened again: an earlier save that was not committed is dropped, temporary
    // file included.
    discard();
    mode_ = mode;
    failed_ = false;
    in_place_ = false;
    in_place_bytes_.clear();
    if (injected_faults.fail_create) return false;
    const auto existing = find_file_name(name);
    // Links are followed first, so that the later rename replaces the target and the link itself
    // stays.
    final_name_ = follow_links(existing ? *existing : std::string(name));
    const WriteAccess access = write_access(final_name_);
    if (access == WriteAccess::refused) return false;
    remove_stale_temporaries(final_name_);
    descriptor_ = create_temporary_beside(final_name_, temporary_name_);
    if (descriptor_ < 0) {
        // Saved at once, since later calls may change errno before it is tested.
        const int cause = errno;
        temporary_name_.clear();
        // Only a folder that refuses us, not a full disk: the file may be
        // written, so in place rather than lose the session.
        if (access == WriteAccess::missing || (cause != EACCES && cause != EPERM)) return false;
        descriptor_ = open_in_place(final_name_);
        in_place_ = descriptor_ >= 0;
        return in_place_;
    }
    // From here until unpublish_temporary() the name is there for
    // remove_unfinished_temporary_file() to find.
    publish_temporary(temporary_name_);
    return true;
}

void ReplacingFile::write(std::string_view bytes) {
    // After one failed write the rest are passed over; commit() reports the failure.
    if (descriptor_ < 0 || failed_) return;
    if (injected_faults.fail_write_after >= 0 && writes_made++ >= injected_faults.fail_write_after) {
        failed_ = true;
        return;
    }
    // Declared outside the block because bytes points into it until the end of the function.
    std::string converted;
    if (mode_ == FileMode::text) {
        converted.reserve(bytes.size() + bytes.size() / 8);
        for (const char byte : bytes) {
            if (byte == '\n') converted.push_back('\r');
            converted.push_back(byte);
        }
        bytes = converted;
    }
    if (in_place_)
        in_place_bytes_.append(bytes);
    else
        failed_ = !write_all(descriptor_, bytes.data(), bytes.size());
}

bool ReplacingFile::commit() {
    if (descriptor_ < 0) return false;
    if (in_place_) {
        // Not atomic, but the room is taken before a byte changes (a full disk
        // leaves the old file whole), and every byte is written and synced
        // before the file is cut to its new length.
        const auto size = static_cast<int64_t>(in_place_bytes_.size());
        bool ok = reserve_room(descriptor_, size) && !failed_ && !injected_faults.fail_commit &&
                  write_all(descriptor_, in_place_bytes_.data(), in_place_bytes_.size()) &&
                  truncate_file(descriptor_, size) && sync_file(descriptor_);
        // close_file stands on the left of the && so that the descriptor is closed even when an
        // earlier step failed.
        ok = close_file(descriptor_) && ok;
        descriptor_ = -1;
        in_place_bytes_.clear();
        return ok;
    }
    bool ok = !failed_ && !injected_faults.fail_commit && sync_file(descriptor_);
    ok = close_file(descriptor_) && ok;
    descriptor_ = -1;
    if (ok) ok = replace_file(temporary_name_, final_name_);
    // The file is removed before its name is withdrawn, so a signal between the two steps still
    // finds it.
    if (!ok) remove_file(temporary_name_);
    unpublish_temporary();
    temporary_name_.clear();
    return ok;
}

void ReplacingFile::discard() {
    if (descriptor_ >= 0) {
        close_file(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_name_.empty()) {
        remove_file(temporary_name_);
        unpublish_temporary();
        temporary_name_.clear();
    }
    in_place_ = false;
    in_place_bytes_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

// ---- whole lines appended ----

namespace {

// The length the file has once a last line without its line end is cut off:
// just after its last LF (0 when it holds none). -1 when it cannot be read.
int64_t length_of_whole_lines(int fd, int64_t size) {
    // The file is searched backwards in pieces of this size, so a long unfinished tail needs no
    // large buffer.
    constexpr int64_t Chunk = 4096;
    char last = 0;
    if (size == 0) return 0;
    if (!read_at(fd, size - 1, &last, 1)) return -1;
    if (last == '\n') return size;
    char buffer[Chunk];
    for (int64_t end = size; end > 0;) {
        const int64_t start = end > Chunk ? end - Chunk : 0;
        if (!read_at(fd, start, buffer, static_cast<std::size_t>(end - start))) return -1;
        // at is one past the byte tested, so the sum is the length up to and including the LF.
        // With size 5000 and the last LF at offset 4500, start is 904, at stops at 3597 and the
        // result is 4501.
        for (int64_t at = end - start; at > 0; --at)
            if (buffer[at - 1] == '\n') return start + at;
        end = start;
    }
    return 0;
}

}  // namespace

int append_whole_line(std::string_view name, std::string_view header, std::string_view line) {
    const auto existing = find_file_name(name);
    const std::string path = existing ? *existing : std::string(name);
    // A file that nobody may write (mode 0444) is left alone, as a state file is.
    if (existing && write_access(follow_links(path)) == WriteAccess::refused) {
        std::error_code ignored;
        const auto status = std::filesystem::status(std::filesystem::u8path(path), ignored);
        return std::filesystem::is_directory(status) ? EISDIR : std::filesystem::is_regular_file(status) ? EACCES : EINVAL;
    }
    const int fd = open_append_file(path);
    if (fd < 0) return errno;
    // A file made here for a line that could not be written goes again.
    const auto fail = [fd, &existing, &path](int cause) {
        // Measured while the descriptor is still open. A file that existed before is kept even if
        // empty.
        const bool empty = file_size(fd) == 0;
        close_file(fd);
        if (!existing && empty) remove_file(path);
        return cause;
    };
    int64_t size = file_size(fd);
    if (size < 0) return fail(errno);
    const int64_t whole = length_of_whole_lines(fd, size);
    if (whole < 0) return fail(errno);
    if (whole < size) {
        if (!truncate_file(fd, whole)) return fail(errno);
        size = whole;
    }
    std::string bytes;
    // Also true when the cut above left nothing, so a file that held only a broken first line gets
    // its header again.
    if (size == 0) bytes = header;
    bytes += line;
    // Cleared so that a failure of reserve_room that sets no errno is told apart and reported as
    // ENOSPC.
    errno = 0;
    if (!reserve_room(fd, size + static_cast<int64_t>(bytes.size()))) return fail(errno != 0 ? errno : ENOSPC);
    bool written = false;
    if (injected_faults.fail_append_with != 0) {
        // Part of the bytes really are written, and written stays false, so the test runs through
        // the same cutting back as a real failure.
        const std::size_t part = std::min(injected_faults.append_bytes_before_failure, bytes.size());
        append_bytes(fd, bytes.data(), part);
        errno = injected_faults.fail_append_with;
    } else {
        written = append_bytes(fd, bytes.data(), bytes.size());
    }
    if (!written) {
        // Taken before truncate_file, which may change errno.
        const int cause = errno;
        truncate_file(fd, size);  // no part of the line stays
        return fail(cause);
    }
    return close_file(fd) ? 0 : errno;
}

void remove_unfinished_temporary_file() noexcept { remove_published_temporary(); }

}  // namespace taprix
