// The core's page steers Quick Search with control URLs whose query it writes. Any query
// must decode to UTF-8 pairs that encode and decode again to the same pairs; a control URL
// carries the first "keys" pair, cut to 64 characters; and a text that the page encodes as
// encodeURIComponent does arrives as that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/support/unicode_text.h"
#include "quick_search/requests.h"
#include "url/url.h"
#include "url/url_form.h"

namespace {

constexpr std::uint16_t port = 5123;
constexpr std::string_view set_url = "http://127.0.0.1:5123/__mirel-shell/quick-search/set?";

bool unreserved(unsigned char c, std::string_view also) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           also.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

// The form-urlencoded serializer of the URL Standard.
std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ')
            out += '+';
        else if (unreserved(c, "*-._"))
            out += static_cast<char>(c);
        else
            append_escaped(out, c);
    }
    return out;
}

// JavaScript's encodeURIComponent of UTF-8 text.
std::string encode_uri_component(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (unreserved(c, "-_.!~*'()"))
            out += static_cast<char>(c);
        else
            append_escaped(out, c);
    }
    return out;
}

std::size_t pieces(std::string_view query) {
    std::size_t count = 0;
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t amp = std::min(query.find('&', at), query.size());
        count += amp > at;
        at = amp + 1;
    }
    return count;
}

bool same_pairs(const std::vector<FormPair>& a, const std::vector<FormPair>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
    }
    return true;
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < text.size(); ++i)
        framework::next_code_point(text, at);
    return std::string(text.substr(0, at));
}

void check_decoding(std::string_view query) {
    const std::vector<FormPair> pairs = parse_form_urlencoded(query);
    if (pairs.size() != pieces(query)) std::abort();
    std::string encoded;
    for (const FormPair& pair : pairs) {
        if (!framework::is_valid_utf8(pair.name) || !framework::is_valid_utf8(pair.value))
            std::abort();
        encoded +=
            (encoded.empty() ? "" : "&") + form_encode(pair.name) + "=" + form_encode(pair.value);
    }
    if (!same_pairs(parse_form_urlencoded(encoded), pairs)) std::abort();
}

// The input as a set URL's query, as a page might write it by hand.
void check_control_url(std::string_view query) {
    const std::optional<Url> url = Url::parse(std::string(set_url) + std::string(query));
    if (!url) std::abort();
    const std::optional<QuickSearchRequest> request = control_request(*url, port);
    std::optional<std::string> keys;
    for (const FormPair& pair : parse_form_urlencoded(url->query().value_or(""))) {
        if (pair.name == "keys") {
            keys = first_characters(pair.value, kMaxRequestKeysLength);
            break;
        }
    }
    if (request.has_value() != keys.has_value()) std::abort();
    if (request && (request->kind != QuickSearchRequest::Set || request->keys != *keys))
        std::abort();
    if (control_request(*url, port + 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_decoding(text);
    check_control_url(text);

    // The page's own encoding of a shortcut text: the text arrives, cut to 64 characters.
    if (framework::is_valid_utf8(text)) {
        const std::string address = std::string(set_url) + "keys=" + encode_uri_component(text);
        const std::optional<Url> url = Url::parse(address);
        if (!url) std::abort();
        const std::optional<QuickSearchRequest> request = control_request(*url, port);
        if (!request || request->kind != QuickSearchRequest::Set ||
            request->keys != first_characters(text, kMaxRequestKeysLength))
            std::abort();
    }
    return 0;
}
