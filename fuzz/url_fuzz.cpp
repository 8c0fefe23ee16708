// Every address a page navigates to goes through the URL parser before the shell decides on
// it. Whatever it accepts, on its own or against a base, must serialize to printable ASCII that
// parses again to the same href and the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

// Bases of each kind the parser resolves against: special, file, non-special with a host,
// and with an opaque path (where relative references fail).
const Url* base_for(std::uint8_t choice) {
    static const char* const texts[] = {
        "http://user:pw@127.0.0.1:5123/a/b/c?q=1#f",
        "file:///C:/dir/file",
        "app://localhost/index.html",
        "sc:opaque?q",
    };
    static const std::optional<Url> bases[] = {Url::parse(texts[0]), Url::parse(texts[1]),
                                               Url::parse(texts[2]), Url::parse(texts[3])};
    if (choice >= std::size(bases)) return nullptr;
    if (!bases[choice]) std::abort();
    return &*bases[choice];
}

bool same_parts(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && a.username() == b.username() &&
           a.password() == b.password() && a.host() == b.host() && a.port() == b.port() &&
           a.path() == b.path() && a.has_opaque_path() == b.has_opaque_path() &&
           a.query() == b.query() && a.fragment() == b.fragment();
}

bool printable_ascii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the base (most values: none); the rest is the address.
    const Url* base = base_for(data[0] % 8);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::optional<Url> url = Url::parse(text, base);
    if (!url) return 0;

    const std::string href = url->href();
    if (!printable_ascii(href)) std::abort();
    const std::optional<Url> again = Url::parse(href);
    if (!again || again->href() != href || !same_parts(*url, *again)) std::abort();
    if (again->origin() != url->origin()) std::abort();
    return 0;
}
