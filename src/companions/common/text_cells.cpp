/*
 * Decodes UTF-8 one code point at a time and adds up terminal cells, with next_code_point moving
 * the position that display_width loops on.
 */
#include "companions/common/text_cells.h"

#include "platform/utf8_text.h"

namespace taprix {

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_length(lead);
    // A character cut off by the end of the text yields its lead byte alone, so nothing past the
    // end is read.
    if (length == 1 || at + length > text.size()) {
        ++at;
        return lead;
    }
    // For E6 97 A5 the mask is 0x0F, and the code grows from 6 to 0x197 to 0x65E5.
    char32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return code;
}

int display_width(std::string_view text) {
    int width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = next_code_point(text, at);
        if (code >= 0x300 && code < 0x370) continue;  // combining marks
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

}  // namespace taprix
