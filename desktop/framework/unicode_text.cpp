/*
 * Decodes UTF-8 one code point at a time and builds validity checking and White_Space trimming on
 * that. Forward decoding checks the lead byte, the continuation bytes and the resulting range.
 * Backward decoding steps over continuation bytes to a lead byte and decodes forward from it,
 * requiring the sequence to end exactly where the step back began. Trimming returns a subview of
 * the input and copies nothing.
 */
#include "unicode_text.h"

namespace framework {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The code point that ends exactly at `end`, and where it starts; nothing when the bytes
// before `end` are not one well-formed sequence.
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t end,
                                            std::size_t& start) {
    std::size_t at = end;
    // Four steps cover the longest sequence, and a lead byte further back could not end at `end`.
    for (int back = 0; back < 4 && at > 0; ++back) {
        --at;
        if (is_continuation(static_cast<unsigned char>(text[at]))) continue;
        std::size_t cursor = at;
        std::optional<char32_t> c = next_code_point(text, cursor);
        // The lead must decode to a sequence ending exactly at `end`: in C3 A9 A9, the last A9
        // leads back to C3, whose sequence ends one byte early, so nothing is returned.
        if (!c || cursor != end) return std::nullopt;
        start = at;
        return c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 only ever begin overlong two-byte forms, so the range starts at C2; each mask
        // keeps the payload bits of the lead byte.
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte)) return std::nullopt;
        c = (c << 6) | (byte & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; F4 90 80 80 decodes to 0x110000,
    // above the Unicode range.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at += length;
    return c;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!next_code_point(text, at)) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        std::optional<char32_t> c = next_code_point(text, next);
        if (!c || !is_white_space(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end;
        std::optional<char32_t> c = previous_code_point(text, end, start);
        if (!c || !is_white_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace framework
