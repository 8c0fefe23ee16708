#include "js_string_literal.h"

namespace {

// U+2028 and U+2029 in UTF-8; both end a line inside a script.
constexpr std::string_view line_separator = "\xE2\x80\xA8";
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9";

void append_unicode_escape(std::string& out, unsigned code_point) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    // Takes four nibbles from the highest down, e.g. '<' (0x3c) gives 003c and U+2028 gives 2028.
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code_point >> shift) & 0xF];
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        std::string_view rest = text.substr(i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<') {
            append_unicode_escape(out, c);
        } else if (rest.starts_with(line_separator) || rest.starts_with(paragraph_separator)) {
            append_unicode_escape(out, rest.starts_with(line_separator) ? 0x2028 : 0x2029);
            // Both separators are three bytes long: this skips two, and the loop's ++i skips the
            // third.
            i += line_separator.size() - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}
