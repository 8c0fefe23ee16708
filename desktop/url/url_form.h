// application/x-www-form-urlencoded, the name/value form of a URL's query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct FormPair {
    std::string name;   // decoded, valid UTF-8
    std::string value;  // decoded, valid UTF-8
};

// Splits `input` (a query without its "?") at every "&", skipping empty pieces; each piece is
// a name, then a value after its first "=" (empty without one). Both are decoded: "+" becomes
// a space, percent escapes become bytes, and the bytes are read as UTF-8 with every invalid
// sequence replaced by U+FFFD. The pairs keep their order.
std::vector<FormPair> parse_form_urlencoded(std::string_view input);
