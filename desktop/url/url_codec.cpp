/*
 * Converts between UTF-8 bytes and code points, and percent-encodes code points by the encode sets
 * that the URL parser names. decode_utf8 turns every malformed sequence into U+FFFD, so later code
 * sees only scalar values. append_percent_encoded writes a code point outside its set as plain
 * UTF-8, and one inside as one "%XX" escape per UTF-8 byte. percent_decode goes back from escapes
 * to raw bytes.
 */
#include "url/url_codec.h"

namespace url_codec {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

char32_t byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

bool in_c0_control_set(char32_t c) {
    // Everything above 0x7E counts, so every non-ASCII code point is escaped in every set.
    return c < 0x20 || c > 0x7E;
}

bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_path_set(char32_t c) {
    // The sets nest: c0_control within fragment, and query within path within userinfo;
    // special_query is query plus "'".
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

bool in_set(char32_t c, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return in_c0_control_set(c);
        case EncodeSet::fragment:
            return in_fragment_set(c);
        case EncodeSet::query:
            return in_query_set(c);
        case EncodeSet::special_query:
            return in_query_set(c) || c == '\'';
        case EncodeSet::path:
            return in_path_set(c);
        case EncodeSet::userinfo:
            return in_userinfo_set(c);
    }
    // Reached only for a value outside the enumeration, which is then always encoded.
    return true;
}

}  // namespace

int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    // Expects a hex digit: OR with 0x20 lowers a letter, so 'A' and 'a' both give 10.
    return static_cast<int>((c | 0x20) - 'a' + 10);
}

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // lower and upper narrow only the next byte: after E0 it needs A0 to BF, after ED
                // 80 to 9F, after F0 90 to BF, after F4 80 to 8F.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = byte & 0x7;
            } else {
                // C0, C1, F5 to FF and stray continuation bytes each give one U+FFFD.
                out.push_back(replacement_character);
            }
            continue;
        }
        // Example: E2 82 'A' gives U+FFFD then 'A'. 'A' is out of range, so one replacement stands
        // for both bytes, and --i rereads 'A'.
        if (byte < lower || byte > upper) {
            // The sequence broke off: replace what was read and read this byte afresh.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(replacement_character);
            --i;
            continue;
        }
        // The narrowed range applies to the first continuation byte only; later ones take 80 to
        // BF.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off at the end of input adds one U+FFFD.
    if (needed != 0) out.push_back(replacement_character);
    return out;
}

// Example: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        append_utf8(out, c);
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char byte : bytes) {
        out.push_back('%');
        // Upper-case hex, one escape per byte: 'é' gives "%C3%A9" and a space gives "%20".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
}

std::string percent_encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) append_percent_encoded(out, c, set);
    return out;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A '%' without two hex digits after it stays literal, as in "%4" or "%zz"; the result is
        // raw bytes and need not be valid UTF-8.
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(byte_at(bytes, i + 1)) &&
            is_ascii_hex_digit(byte_at(bytes, i + 2))) {
            int value = hex_value(byte_at(bytes, i + 1)) * 16 + hex_value(byte_at(bytes, i + 2));
            out.push_back(static_cast<char>(value));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace url_codec
