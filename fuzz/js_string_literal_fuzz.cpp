// Parent messages and shortcut texts reach page scripts through js_string_literal. For any
// text the literal must be one line of script source with no "<" (so neither "</script" nor
// "<!--"), and for UTF-8 text a JavaScript engine must read it back as exactly that text. The
// reading is done here by the string-literal rules of the language (strict mode).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/support/unicode_text.h"
#include "js_string_literal.h"

namespace {

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    for (std::size_t at = 0; at < utf8.size();)
        append_utf16(out, *framework::next_code_point(utf8, at));
    return out;
}

std::optional<unsigned> hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Reads the script source `literal` as one double-quoted string literal that must span all of
// it; the value as UTF-16 code units, or nothing when the source is not such a literal.
class LiteralReader {
  public:
    explicit LiteralReader(std::string_view source) {
        for (std::size_t at = 0; at < source.size();) {
            std::optional<char32_t> c = framework::next_code_point(source, at);
            if (!c) {
                valid_ = false;
                return;
            }
            source_.push_back(*c);
        }
    }

    std::optional<std::u16string> value() {
        if (!valid_ || !take('"')) return std::nullopt;
        std::u16string out;
        for (;;) {
            if (pos_ >= source_.size()) return std::nullopt;  // unterminated
            char32_t c = source_[pos_++];
            if (c == '"') break;
            if (c == '\n' || c == '\r') return std::nullopt;
            if (c != '\\') {
                append_utf16(out, c);
                continue;
            }
            if (!escape(out)) return std::nullopt;
        }
        if (pos_ != source_.size()) return std::nullopt;  // source after the closing quote
        return out;
    }

  private:
    std::u32string source_;
    std::size_t pos_ = 0;
    bool valid_ = true;

    bool take(char32_t c) {
        if (pos_ < source_.size() && source_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<unsigned> hex_digits(std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ >= source_.size()) return std::nullopt;
            std::optional<unsigned> digit = hex_digit(source_[pos_++]);
            if (!digit) return std::nullopt;
            value = value * 16 + *digit;
        }
        return value;
    }

    // After a backslash: EscapeSequence or LineContinuation.
    bool escape(std::u16string& out) {
        if (pos_ >= source_.size()) return false;
        char32_t c = source_[pos_++];
        // The letters that stand for control characters.
        constexpr std::pair<char32_t, char16_t> letters[] = {
            {'b', u'\b'}, {'f', u'\f'}, {'n', u'\n'}, {'r', u'\r'}, {'t', u'\t'}, {'v', u'\v'}};
        for (const auto& [letter, unit] : letters) {
            if (c != letter) continue;
            out.push_back(unit);
            return true;
        }
        switch (c) {
            case '0':
                // \0 not followed by a digit; the rest is legacy octal, refused in strict mode.
                if (pos_ < source_.size() && source_[pos_] >= '0' && source_[pos_] <= '9')
                    return false;
                out.push_back(u'\0');
                return true;
            case 'x': {
                std::optional<unsigned> value = hex_digits(2);
                if (!value) return false;
                out.push_back(static_cast<char16_t>(*value));
                return true;
            }
            case 'u':
                return unicode_escape(out);
            case '\r':
                take('\n');
                return true;  // line continuation: nothing
            case '\n':
            case 0x2028:
            case 0x2029:
                return true;
        }
        if (c >= '1' && c <= '9') return false;  // legacy octal and \8 \9: strict mode refuses
        append_utf16(out, c);                    // ' " \ and every other character: itself
        return true;
    }

    bool unicode_escape(std::u16string& out) {
        if (!take('{')) {
            std::optional<unsigned> unit = hex_digits(4);
            if (!unit) return false;
            out.push_back(static_cast<char16_t>(*unit));
            return true;
        }
        char32_t value = 0;
        std::size_t digits = 0;
        while (pos_ < source_.size() && source_[pos_] != '}') {
            std::optional<unsigned> digit = hex_digit(source_[pos_++]);
            if (!digit) return false;
            value = value * 16 + *digit;
            if (value > 0x10FFFF) return false;
            ++digits;
        }
        if (digits == 0 || !take('}')) return false;
        append_utf16(out, value);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string literal = js_string_literal(text);

    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') std::abort();
    for (unsigned char c : literal) {
        if (c < 0x20 || c == '<') std::abort();
    }
    if (literal.find("\xE2\x80\xA8") != std::string::npos) std::abort();
    if (literal.find("\xE2\x80\xA9") != std::string::npos) std::abort();

    // Callers only quote UTF-8 text; a script is UTF-8 source.
    if (!framework::is_valid_utf8(text)) return 0;
    const std::optional<std::u16string> value = LiteralReader(literal).value();
    if (!value || *value != utf16_of(text)) std::abort();
    return 0;
}
