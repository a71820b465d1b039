#include "platform/dos_files.h"

#include "platform/system.h"

namespace taprix {

namespace {

FileFaults injected_faults;
int writes_made = 0;

}  // namespace

void set_file_faults(const FileFaults& faults) {
    injected_faults = faults;
    writes_made = 0;
}

// ---- InputFile ----

bool InputFile::open(std::string_view name, FileMode mode) {
    close();
    const auto on_disk = find_file_name(name);
    if (!on_disk) return false;
    file_ = open_input_file(*on_disk);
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
    descriptor_ = create_temporary_beside(final_name_, temporary_name_);
    if (descriptor_ < 0) temporary_name_.clear();
    return descriptor_ >= 0;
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
    bool ok = !failed_ && !injected_faults.fail_commit && sync_file(descriptor_);
    ok = close_file(descriptor_) && ok;
    descriptor_ = -1;
    if (ok) ok = replace_file(temporary_name_, final_name_);
    if (!ok) remove_file(temporary_name_);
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
        temporary_name_.clear();
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

}  // namespace taprix
