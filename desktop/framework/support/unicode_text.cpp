#include "support/unicode_text.h"

namespace framework {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

namespace {

// How many bytes the sequence that `lead` starts has; 0 when no sequence starts with it.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The code point that ends exactly at `end`, and where it starts; nothing when the bytes
// before `end` are not one well-formed sequence.
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t end,
                                            std::size_t& start) {
    std::size_t at = end;
    for (int back = 0; back < 4 && at > 0; ++back) {
        --at;
        if (is_continuation(text[at])) continue;
        std::size_t cursor = at;
        std::optional<char32_t> c = next_code_point(text, cursor);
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
    const std::size_t length = sequence_length(lead);
    if (length == 0) return std::nullopt;
    if (length == 1) {
        ++at;
        return lead;
    }
    // The smallest code point that needs `length` bytes: anything below is an overlong form.
    constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t c = lead & (0x7F >> length);
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(text[at + i])) return std::nullopt;
        const auto byte = static_cast<unsigned char>(text[at + i]);
        c = (c << 6) | (byte & 0x3F);
    }
    if (c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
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

void Utf8Checker::add(std::string_view piece) {
    if (!well_formed_ || piece.empty()) return;
    const std::string text = unfinished_ + std::string(piece);
    unfinished_.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        if (next_code_point(text, at)) continue;
        // A sequence cut short by the end of the piece is judged once the rest has come.
        const std::size_t left = text.size() - at;
        if (left < sequence_length(static_cast<unsigned char>(text[at]))) {
            unfinished_ = text.substr(at);
        } else {
            well_formed_ = false;
        }
        return;
    }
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
