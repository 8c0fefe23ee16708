/*
 * Parses JSON text into Json values and writes them back out compactly. A Parser walks the text
 * with a single cursor, pos_, by recursive descent: parse_value looks at the next character and
 * hands off to the object, array, string, literal or number reader, and each reader leaves pos_
 * just past what it read. Numbers are converted through number_value and strings through the
 * escape decoder. dump_value writes values back out, and json_quote escapes every string and
 * member name it writes.
 */
#include "support/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace framework {

namespace {

// Deepest nesting accepted: parse_value refuses a value that sits more than this many containers
// below the top one, so recursion depth is bounded by this rather than by the input.
constexpr int kMaxDepth = 128;

// Whether a JSON number text that lies beyond the doubles is above 1 in magnitude (overflow)
// rather than below it (underflow): the decimal position of its leading digit plus its
// exponent. Out-of-range numbers are hundreds of places away from 1, so saturating is exact
// enough.
bool magnitude_above_one(std::string_view number) {
    // Cap on the exponent's magnitude; the capped value times 10 plus a digit still fits in long
    // long, so the digit loop cannot overflow however many exponent digits there are.
    constexpr long long saturated = 1'000'000'000'000'000;
    if (number.front() == '-') number.remove_prefix(1);
    std::size_t exponent_at = number.find_first_of("eE");
    std::string_view significand = number.substr(0, exponent_at);
    long long position;  // 3 for 123.4 (0.1234e3), -2 for 0.00123 (0.123e-2)
    // A leading nonzero digit puts the decimal point after the integer digits, or after all digits
    // when there is no point.
    if (significand.front() != '0') {
        position = static_cast<long long>(std::min(significand.find('.'), significand.size()));
    } else {
        std::size_t digit = significand.find_first_not_of("0.");
        // All zeros: such a number reads as zero without a range error.
        if (digit == std::string_view::npos) return false;
        // Index 2 is the first digit after "0.": a significant digit there gives position 0, and
        // each further zero lowers it by one.
        position = 2 - static_cast<long long>(digit);
    }
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), saturated);
        if (negative) exponent = -exponent;
    }
    // Worked: "1e400" gives 1 + 400 > 0, so overflow; "1e-400" gives 1 - 400, so underflow.
    return position + exponent > 0;
}

// The double a JSON number text names, read as the C locale reads it whatever the process's
// locale: too large for a double is refused, too small reads as zero (as JavaScript does).
std::optional<double> number_value(std::string_view number) {
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (magnitude_above_one(number)) return std::nullopt;
        // Underflow keeps the sign, so "-1e-400" reads as -0.0.
        return number.front() == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Recursive-descent reader over a borrowed view, so text_ must outlive the parser; pos_ only moves
// forward, except where the surrogate reader rewinds it.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Json> document() {
        auto value = parse_value(0);
        skip_space();
        // Trailing white space is allowed, but anything else after the top value refuses the whole
        // text, e.g. "1 2".
        if (!value || pos_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Matches the word exactly at pos_; the character after it is judged by the caller, so "truex"
    // fails there, not here.
    bool take_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::optional<Json> parse_value(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        skip_space();
        if (pos_ >= text_.size()) return std::nullopt;
        char c = text_[pos_];
        if (c == '{') return parse_object(depth);
        if (c == '[') return parse_array(depth);
        if (c == '"') {
            auto text = parse_string();
            if (!text) return std::nullopt;
            return Json(std::move(*text));
        }
        if (take_word("true")) return Json(true);
        if (take_word("false")) return Json(false);
        if (take_word("null")) return Json(nullptr);
        // Everything not matched above, stray characters included, goes to the number reader,
        // which refuses what is not a number.
        return parse_number();
    }

    std::optional<Json> parse_object(int depth) {
        // Skips the '{' that parse_value saw; members keep their document order and any
        // duplicates.
        ++pos_;
        Json::Object members;
        skip_space();
        if (take('}')) return Json(std::move(members));
        for (;;) {
            skip_space();
            // Member names must be strings, so a trailing comma, as in {"a":1,}, fails here.
            if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
            auto name = parse_string();
            if (!name) return std::nullopt;
            skip_space();
            if (!take(':')) return std::nullopt;
            auto value = parse_value(depth + 1);
            if (!value) return std::nullopt;
            members.emplace_back(std::move(*name), std::move(*value));
            skip_space();
            if (take('}')) return Json(std::move(members));
            if (!take(',')) return std::nullopt;
        }
    }

    std::optional<Json> parse_array(int depth) {
        ++pos_;
        Json::Array items;
        skip_space();
        if (take(']')) return Json(std::move(items));
        for (;;) {
            auto value = parse_value(depth + 1);
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
            skip_space();
            if (take(']')) return Json(std::move(items));
            if (!take(',')) return std::nullopt;
        }
    }

    // Checks the JSON number grammar before converting: an optional minus, a lone 0 or digits, an
    // optional fraction and an optional exponent. "01" stops after the 0 and fails at the caller;
    // "1." and "1e" fail here.
    std::optional<Json> parse_number() {
        std::size_t start = pos_;
        take('-');
        if (take('0')) {
        } else if (!digits()) {
            return std::nullopt;
        }
        if (take('.') && !digits()) return std::nullopt;
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!take('+')) take('-');
            if (!digits()) return std::nullopt;
        }
        // Only the exact span just checked is converted, so from_chars never sees input outside
        // the JSON grammar.
        auto value = number_value(text_.substr(start, pos_ - start));
        if (!value) return std::nullopt;
        return Json(*value);
    }

    bool digits() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // Reads exactly four hex digits of either case and advances past them; returns nothing when
    // fewer than four remain or one of them is not hex.
    std::optional<unsigned> hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return std::nullopt;
        }
        return value;
    }

    // Encodes a code point up to U+10FFFF as one to four UTF-8 bytes; the values passed in come
    // from escape_code_point, which stays in that range.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::optional<std::uint32_t> escape_code_point() {
        auto first = hex4();
        if (!first) return std::nullopt;
        if (*first >= 0xDC00 && *first <= 0xDFFF) return 0xFFFD;  // lone low surrogate
        if (*first < 0xD800 || *first > 0xDBFF) return *first;
        std::size_t mark = pos_;
        if (take('\\') && take('u')) {
            auto second = hex4();
            if (!second) return std::nullopt;
            if (*second >= 0xDC00 && *second <= 0xDFFF)
                return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
        }
        pos_ = mark;  // lone high surrogate
        return 0xFFFD;
    }

    std::optional<std::string> parse_string() {
        ++pos_;
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            // Raw control characters must be escaped in JSON; all other bytes, non-ASCII ones
            // included, are copied through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto cp = escape_code_point();
                    if (!cp) return std::nullopt;
                    append_utf8(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }
};

// Whole numbers below 1e15 are written out in full ("1000000", not "1e+06"); everything else
// in the shortest form that reads back to the same double. Like the reading, this never looks
// at the process's locale, which GTK takes from the environment (a decimal comma is not JSON).
void dump_number(std::string& out, double value) {
    char buffer[32];
    // Equality with trunc detects whole numbers; the 1e15 bound keeps fixed output to at most 16
    // characters, well inside the buffer.
    bool whole = value == std::trunc(value) && std::fabs(value) < 1e15;
    auto written =
        whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

// Tests the variant kinds in order, and anything not matched earlier is an object; arrays and
// objects recurse, with commas only between items.
void dump_value(std::string& out, const Json& value) {
    if (value.is_null()) {
        out += "null";
    } else if (value.is_bool()) {
        out += value.as_bool() ? "true" : "false";
    } else if (value.is_number()) {
        dump_number(out, value.as_number());
    } else if (value.is_string()) {
        out += json_quote(value.as_string());
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value.as_array()) {
            if (!first) out += ',';
            first = false;
            dump_value(out, item);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.as_object()) {
            if (!first) out += ',';
            first = false;
            out += json_quote(name);
            out += ':';
            dump_value(out, member);
        }
        out += '}';
    }
}

}  // namespace

// No early exit: found is overwritten on every match, and the cost is linear in the number of
// members.
const Json* Json::find(std::string_view name) const {
    if (!is_object()) return nullptr;
    const Json* found = nullptr;
    for (const auto& [key, value] : as_object())
        if (key == name) found = &value;
    return found;
}

std::optional<Json> Json::parse(std::string_view text) {
    return Parser(text).document();
}

std::string Json::dump() const {
    std::string out;
    dump_value(out, *this);
    return out;
}

std::string json_quote(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are the UTF-8 bytes of U+2028 and U+2029; all three bytes are
            // replaced, so the index skips two more.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace framework
