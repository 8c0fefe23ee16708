// Small UTF-8 helpers for reading short user texts: validity, code point decoding and
// trimming of Unicode white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Whether `byte` continues a UTF-8 sequence rather than starting one.
bool is_continuation(char byte);

// Checks text that arrives in pieces for well-formed UTF-8, a character possibly split between
// two pieces, without keeping the pieces.
class Utf8Checker {
  public:
    void add(std::string_view piece);
    // True when all added so far is well-formed UTF-8 and ends with a whole character.
    bool valid() const { return well_formed_ && unfinished_.empty(); }

  private:
    bool well_formed_ = true;
    std::string unfinished_;  // the first bytes of a character whose other bytes are to come
};

// Decodes the code point that starts at `text[at]` and advances `at` past it; nothing for an
// ill-formed sequence (then `at` is unchanged).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without the White_Space characters at both ends; white space inside stays. Ill-formed
// UTF-8 at an end stops the trimming there.
std::string_view trim_white_space(std::string_view text);

}  // namespace framework
