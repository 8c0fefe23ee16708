// Command bodies from any page reach the framework's JSON reader. Whatever it accepts must
// write back to text that reads as the same value and writes the same text again, safe to
// embed in a script; and every number must read as the C library reads it in the C locale.
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/support/json.h"

namespace {

// strtod as the C locale reads, whatever the process's locale: nothing for a text that
// strtod does not take whole or that overflows.
std::optional<double> c_locale_number(std::string_view text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, c_locale);
    if (end != copy.c_str() + copy.size() || std::isinf(value)) return std::nullopt;
    return value;
}

// The number tokens of a JSON text that parsed, in document order: what lies outside strings
// and starts with a digit or a minus sign.
std::vector<std::string_view> number_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') {
            for (++at; text[at] != '"'; ++at) at += text[at] == '\\';
            ++at;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t end =
                std::min(text.find_first_not_of("+-.eE0123456789", at), text.size());
            tokens.push_back(text.substr(at, end - at));
            at = end;
        } else {
            ++at;
        }
    }
    return tokens;
}

void collect_numbers(const framework::Json& value, std::vector<double>& out) {
    if (value.is_number()) out.push_back(value.as_number());
    if (value.is_array())
        for (const framework::Json& item : value.as_array()) collect_numbers(item, out);
    if (value.is_object())
        for (const auto& [name, member] : value.as_object()) collect_numbers(member, out);
}

bool same_number(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

// A run with LANG=de_DE.UTF-8 in the environment (and the locale at hand) reads and writes
// under a decimal comma, as the shell does once GTK has set its locale.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<framework::Json> value = framework::Json::parse(text);
    if (!value) return 0;

    const std::string written = value->dump();
    const std::optional<framework::Json> again = framework::Json::parse(written);
    if (!again || !(*again == *value)) std::abort();
    if (again->dump() != written) std::abort();
    // Safe inside a script element and as script source: no "<", no raw line separators.
    if (written.find('<') != std::string::npos) std::abort();
    if (written.find("\xE2\x80\xA8") != std::string::npos) std::abort();
    if (written.find("\xE2\x80\xA9") != std::string::npos) std::abort();

    // strtod also reads forms JSON refuses ("0x1", "inf"); it only has to agree here.
    std::vector<double> numbers;
    collect_numbers(*value, numbers);
    const std::vector<std::string_view> tokens = number_tokens(text);
    if (numbers.size() != tokens.size()) std::abort();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::optional<double> expected = c_locale_number(tokens[i]);
        if (!expected || !same_number(*expected, numbers[i])) std::abort();
    }
    return 0;
}
