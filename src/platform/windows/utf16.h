// The program's UTF-8 and the UTF-16 of the Windows calls.
#pragma once

#include <string>
#include <string_view>

namespace taprix {

// Bytes that are no UTF-8 become U+FFFD; so do lone surrogates the other way.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);
// The system's own words for an error code (GetLastError), on one line.
std::string system_error_text(unsigned long error);

}  // namespace taprix
