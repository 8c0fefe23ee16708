/*
 * Turns the text of a URL's host into its serialized form, or refuses it. parse_host chooses a
 * path by the text's shape. Bracketed text goes to the IPv6 parser and serializer. An opaque host
 * is only checked and percent-encoded. Any other host is percent-decoded, lowered to ASCII and
 * checked, then reparsed as IPv4 when its last label is numeric. The IPv6 helpers share an array
 * of eight 16-bit pieces and a piece cursor passed by reference.
 */
#include "url/url_host.h"

#include <array>
#include <cstdint>
#include <vector>

#include "url/url_codec.h"

namespace url_host {

namespace {

using url_codec::end_of_input;
using url_codec::hex_value;
using url_codec::is_ascii_digit;
using url_codec::is_ascii_hex_digit;

// '%' is not in this set, so an opaque host may keep its percent escapes; domains refuse '%'
// through the set below.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    // parse_host applies this only after percent-decoding, so a '%' caught here came from "%25" or
    // from a '%' not followed by two hex digits.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, which the back() calls in ends_in_number and parse_ipv4 rely
// on: "" gives [""], "a." gives ["a", ""], and "a..b" keeps its empty middle label.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values beyond 2^32 are clamped: they fail every range check all the same.
constexpr std::uint64_t number_cap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal. Nothing when the
// text is not such a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    // "0x" alone is zero: its prefix is stripped and the empty loop leaves the value at 0.
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        // Decimal and octal digits must fall below '0' + radix, so "08" fails as octal, and the
        // cap keeps value * radix far from overflowing.
        bool digit = radix == 16 ? is_ascii_hex_digit(c) : c >= '0' && c < char('0' + radix);
        if (!digit) return std::nullopt;
        value = value * radix + static_cast<unsigned>(hex_value(c));
        if (value > number_cap) value = number_cap;
    }
    return value;
}

// Whether the last label (a trailing empty label aside) is a number, which makes the
// whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // Only one trailing empty label is dropped, so "1.2.3.4." still counts; an input with no
    // characters counts as no number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    // An all-digit label counts even when it then fails as octal, as "09" does, so the host fails
    // instead of passing as a domain; "0x1f" counts through the number parser.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    if (address >= std::uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 address into two pieces from `piece` on.
bool parse_embedded_ipv4(std::u32string_view input, std::size_t pointer, Ipv6Address& address,
                         std::size_t& piece) {
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : end_of_input; };
    // The tail fills two pieces, so it cannot start beyond piece 6.
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (at(pointer) != end_of_input) {
        if (numbers_seen > 0) {
            if (at(pointer) != '.' || numbers_seen >= 4) return false;
            ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return false;
        int value = -1;
        while (is_ascii_digit(at(pointer))) {
            int digit = static_cast<int>(at(pointer) - '0');
            // A first digit of 0 sets value to 0, so any digit after it fails: "0" passes, "01"
            // does not.
            if (value == 0) return false;  // no leading zeros
            value = value < 0 ? digit : value * 10 + digit;
            if (value > 255) return false;
            ++pointer;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : end_of_input; };
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // A leading colon must open a "::", which puts compression at piece 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        compress = ++piece;
    }
    while (at(pointer) != end_of_input) {
        if (piece == 8) return std::nullopt;
        if (at(pointer) == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Four hex digits at most; a fifth leaves the pointer on a digit, which the checks below
        // refuse.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex are reread from their start as the first decimal number
            // of an IPv4 tail, which ends the address.
            if (!parse_embedded_ipv4(input, pointer - length, address, piece)) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == end_of_input) return std::nullopt;
        } else if (at(pointer) != end_of_input) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces written after "::" to the end and leaves zeros in the gap: "1::2"
        // parses to [1, 2, 0, ...] with compress 1 and becomes [1, 0, 0, 0, 0, 0, 0, 2].
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::size_t best_start = 8, best_length = 1;
    // best_length starts at 1 and must be beaten strictly, so a single zero is never compressed
    // and a later run of equal length loses to the first.
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    // After the "::" every zero piece is skipped. Away from index 0, the previous piece's trailing
    // colon supplies the first colon, so [1, 0, ..., 0] gives "[1::]".
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4) {
            piece.insert(piece.begin(), digits[value & 0xF]);
        }
        out += piece;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// '%' passes this check, so existing escapes stay as they are, while code points in the C0 control
// encode set are percent-encoded.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    return url_codec::percent_encode(input, url_codec::EncodeSet::c0_control);
}

bool has_punycode_label(std::string_view domain) {
    for (std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

// Domain to ASCII without IDNA tables: an ASCII domain without punycode labels maps to its
// lower case, exactly as the IDNA mapping would map it; anything else is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        out.push_back(static_cast<char>(url_codec::ascii_lower(static_cast<unsigned char>(c))));
    }
    if (out.empty() || has_punycode_label(out)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    // A leading '[' selects IPv6 before the opaque check, for every scheme; the brackets are
    // stripped here and the serializer writes them back.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string domain = url_codec::percent_decode(url_codec::encode_utf8(input));
    std::optional<std::string> ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace url_host
