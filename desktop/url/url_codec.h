// The text codecs under the URL parser: UTF-8 as the URL Standard reads and writes it, and
// percent-encoding with the standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace url_codec {

// Marks the end of the input in the parser's code-point loop.
inline constexpr char32_t end_of_input = 0xFFFFFFFF;

inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(char32_t c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}
int hex_value(char32_t c);

// UTF-8 decode as the Encoding Standard does it: every invalid sequence becomes one U+FFFD
// per maximal subpart; a byte order mark is kept.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends `c` as UTF-8, percent-encoding every byte when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
std::string percent_encode(std::u32string_view text, EncodeSet set);

// Replaces every "%" followed by two hexadecimal digits with the byte they name; everything
// else stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace url_codec
