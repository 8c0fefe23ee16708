// Quoting of text that the shell inserts into a page script as a string.
#pragma once

#include <string>
#include <string_view>

// A double-quoted script string literal for UTF-8 `text`: '"' and '\' escaped with a
// backslash; characters below U+0020, U+2028, U+2029 and '<' written as \u and four
// lowercase hexadecimal digits; everything else copied unchanged.
std::string js_string_literal(std::string_view text);
