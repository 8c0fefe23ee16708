// Command bodies from any page reach the framework's JSON reader. Whatever it accepts must
// write back to text that reads as the same value and writes the same text again, safe to
// embed in a script; and a number must read as the C library reads it in the C locale.
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/json.h"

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

std::string_view trim_json_space(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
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

    if (value->is_number()) {
        // strtod also reads forms JSON refuses ("0x1", "inf"); it only has to agree here.
        const std::optional<double> expected = c_locale_number(trim_json_space(text));
        if (!expected || !same_number(*expected, value->as_number())) std::abort();
    }
    return 0;
}
