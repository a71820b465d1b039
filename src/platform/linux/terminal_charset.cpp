#include "platform/linux/terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <clocale>

namespace taprix {

namespace {

std::string normalized(std::string_view codeset) {
    std::string name;
    for (const char c : codeset)
        if (c != '-' && c != '_') name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return name;
}

}  // namespace

std::string locale_codeset() {
    // Only the character set is wanted: the rest of the program (number
    // formats, character classes) stays in the C locale it was tested in.
    std::string codeset = "ANSI_X3.4-1968";
    if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    return codeset;
}

bool codeset_passes_utf8(std::string_view codeset) {
    const std::string name = normalized(codeset);
    return name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII" || name.empty();
}

CharsetConverter::CharsetConverter(const std::string& to, const std::string& from) {
    if (normalized(to) == normalized(from)) return;
    const iconv_t handle = iconv_open(to.c_str(), from.c_str());
    if (handle != reinterpret_cast<iconv_t>(-1)) handle_ = handle;
}

CharsetConverter::~CharsetConverter() {
    if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

std::string CharsetConverter::convert(std::string_view text) {
    if (handle_ == nullptr) return std::string(text);
    const iconv_t handle = static_cast<iconv_t>(handle_);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for every text

    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    while (in_left > 0) {
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(handle, &in, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL: this byte has no form in the target set; keep it as it is.
        out.push_back(*in);
        ++in;
        --in_left;
    }
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(handle, nullptr, nullptr, &out_ptr, &out_left);  // back to the initial shift state
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    return out;
}

}  // namespace taprix
