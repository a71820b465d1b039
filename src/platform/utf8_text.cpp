/*
 * Measures, checks, cuts and writes UTF-8 by looking at its bytes, with no state kept between
 * calls. The lead byte alone gives a length. The strict check starts from that length and then
 * examines the bytes that follow, while the cut takes the lead at its word and asks only whether
 * its character would pass the limit.
 */
#include "platform/utf8_text.h"

namespace taprix {

namespace {

bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

std::size_t utf8_character_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    const std::size_t length = utf8_length(lead);
    // Here a length of 1 means a byte from 0x80 up that leads nothing. The size test must precede
    // the loop, which reads length - 1 bytes further.
    if (length == 1 || text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if (!continues(byte(i))) return 0;
    // The second byte's range tells the overlong forms of E0 and F0, the
    // surrogates of ED and what lies beyond U+10FFFF after F4.
    const unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

void cut_utf8_line(std::string& line, std::size_t limit) {
    if (line.size() <= limit) return;
    const auto continues_at = [&line](std::size_t at) { return continues(static_cast<unsigned char>(line[at])); };
    // line[limit] is the first byte to go. For 61 E2 82 AC and limit 3, start steps back from AC
    // over 82 to E2 at 1; 1 + 3 passes 3, so only 61 stays.
    std::size_t start = limit;
    while (start > 0 && limit - start < 3 && continues_at(start)) --start;
    const bool split = start < limit && start + utf8_length(static_cast<unsigned char>(line[start])) > limit;
    line.resize(split ? start : limit);
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace taprix
