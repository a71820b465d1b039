// Conversion between the program's UTF-8 texts and the terminal's character
// set (Shift-JIS, CP932, EUC-JP, ...). Bytes that cannot be converted pass
// through unchanged, so nothing typed or printed is ever lost.
#pragma once

#include <string>
#include <string_view>

namespace taprix {

// The character set of the learner's locale (LC_ALL, LC_CTYPE, LANG), e.g.
// "UTF-8" or "SHIFT_JIS". The program itself keeps running in the C locale.
std::string locale_codeset();

// True for the sets that take the program's bytes as they are: UTF-8, and
// ASCII (the C locale), where a UTF-8 terminal is the likely one.
bool codeset_passes_utf8(std::string_view codeset);

class CharsetConverter {
public:
    // From `from` to `to`; passes everything through when the two are the same
    // or the conversion is not available.
    CharsetConverter(const std::string& to, const std::string& from);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool passes_through() const { return handle_ == nullptr; }
    std::string convert(std::string_view text);

private:
    void* handle_ = nullptr;  // iconv_t
};

}  // namespace taprix
