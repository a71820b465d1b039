#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace taprix {

namespace {

FileFaults injected_faults;
int writes_made = 0;

// Splits "dir/name" into the folder to search and the name to match.
void split_path(std::string_view path, std::string& folder, std::string& base) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        folder.assign(1, '.');
        base.assign(path.data(), path.size());
    } else {
        folder.assign(path.data(), slash + 1);  // keeps the slash, so "/" stays the root
        base.assign(path.data() + slash + 1, path.size() - slash - 1);
    }
}

bool write_all(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void set_file_faults(const FileFaults& faults) {
    injected_faults = faults;
    writes_made = 0;
}

std::optional<std::string> find_file_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string folder, base;
    split_path(name, folder, base);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    const std::string prefix = folder == "." ? std::string() : folder;

    struct stat info {};
    if (::stat((prefix + base).c_str(), &info) == 0) return prefix + base;  // exact spelling first

    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(directory)) {
        if (::strcasecmp(entry->d_name, base.c_str()) == 0) {
            found = prefix + entry->d_name;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// ---- InputFile ----

bool InputFile::open(std::string_view name, FileMode mode) {
    close();
    const auto on_disk = find_file_name(name);
    if (!on_disk) return false;
    struct stat info {};
    if (::stat(on_disk->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    file_ = std::fopen(on_disk->c_str(), "rb");
    mode_ = mode;
    ended_ = false;
    return file_ != nullptr;
}

void InputFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int InputFile::get_byte() {
    if (!file_ || ended_) return -1;
    for (;;) {
        const int byte = std::fgetc(file_);
        if (byte == EOF) return -1;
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
    discard();
    mode_ = mode;
    failed_ = false;
    if (injected_faults.fail_create) return false;
    const auto existing = find_file_name(name);
    final_name_ = existing ? *existing : std::string(name);
    std::string folder, base;
    split_path(final_name_, folder, base);
    const std::string prefix = folder == "." ? std::string() : folder;
    std::vector<char> pattern;
    const std::string temporary = prefix + "." + base + ".XXXXXX";
    pattern.assign(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    descriptor_ = ::mkstemp(pattern.data());
    if (descriptor_ < 0) return false;
    temporary_name_ = pattern.data();
    // Keep the old file's permissions; a new file gets the usual ones.
    struct stat info {};
    const mode_t permissions = ::stat(final_name_.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    ::fchmod(descriptor_, permissions);
    return true;
}

void ReplacingFile::write(std::string_view bytes) {
    if (descriptor_ < 0 || failed_) return;
    if (injected_faults.fail_write_after >= 0 && writes_made++ >= injected_faults.fail_write_after) {
        failed_ = true;
        return;
    }
    if (mode_ == FileMode::binary) {
        failed_ = !write_all(descriptor_, bytes.data(), bytes.size());
        return;
    }
    std::string converted;
    converted.reserve(bytes.size() + bytes.size() / 8);
    for (const char byte : bytes) {
        if (byte == '\n') converted.push_back('\r');
        converted.push_back(byte);
    }
    failed_ = !write_all(descriptor_, converted.data(), converted.size());
}

bool ReplacingFile::commit() {
    if (descriptor_ < 0) return false;
    bool ok = !failed_ && !injected_faults.fail_commit && ::fsync(descriptor_) == 0;
    ok = (::close(descriptor_) == 0) && ok;
    descriptor_ = -1;
    if (ok) ok = ::rename(temporary_name_.c_str(), final_name_.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary_name_.c_str());
    } else {
        // Make the rename itself durable, so a power cut cannot bring back the old file.
        std::string folder, base;
        split_path(final_name_, folder, base);
        const int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder_descriptor >= 0) {
            ::fsync(folder_descriptor);
            ::close(folder_descriptor);
        }
    }
    temporary_name_.clear();
    return ok;
}

void ReplacingFile::discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_name_.empty()) {
        ::unlink(temporary_name_.c_str());
        temporary_name_.clear();
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

}  // namespace taprix
