/*
 * Splits a form query at '&' and '=' and passes each name and value to one helper, which turns '+'
 * into spaces, decodes percent escapes and replaces invalid UTF-8, in that order.
 */
#include "url/url_form.h"

#include "url/url_codec.h"

namespace {

std::string decode_form_text(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        // Pluses become spaces before percent-decoding, so an escaped "%2B" comes out as a literal
        // plus.
        if (c == '+') c = ' ';
    }
    return url_codec::encode_utf8(url_codec::decode_utf8(url_codec::percent_decode(spaced)));
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
    std::vector<FormPair> pairs;
    while (!input.empty()) {
        std::size_t amp = input.find('&');
        std::string_view piece = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
        // Pieces left empty by "&&" or by a leading or trailing "&" produce no pair.
        if (piece.empty()) continue;
        std::size_t equals = piece.find('=');
        std::string_view name = piece.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        pairs.push_back({decode_form_text(name), decode_form_text(value)});
    }
    return pairs;
}
