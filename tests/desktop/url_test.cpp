// The URL parser against the web-platform-tests URL data, plus what that data leaves out:
// file URLs and application/x-www-form-urlencoded.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "url/url_codec.h"
#include "url/url_form.h"

namespace {

// Just enough JSON for the test data: objects, arrays, strings, true, false and null.
// Escaped lone surrogates become U+FFFD, as a page's USVString would carry them.
struct Json {
    // Only the field that matches kind is filled in; a null value keeps the defaults.
    enum class Kind { null, boolean, string, array, object } kind = Kind::null;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // A std::map, so a repeated member name keeps its last value.
    std::map<std::string, Json> members;

    // Returns nullptr for an absent member. check_case and the WPT test dereference "input" and
    // "base" without checking, so every object in the data must carry both.
    const Json* member(const std::string& name) const {
        auto found = members.find(name);
        return found == members.end() ? nullptr : &found->second;
    }
};

// A recursive-descent reader over the whole text, with pos_ as the only cursor. It does not read
// numbers: any value that is not an object, array, string, true, false or null throws.
class JsonReader {
  public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    // Chooses the value's kind from its first character after whitespace.
    Json value() {
        skip_space();
        Json json;
        char c = peek();
        if (c == '{') {
            json.kind = Json::Kind::object;
            ++pos_;
            // The comma operator skips whitespace before each test. peek throws at the end of the
            // text, so an unclosed object or array throws instead of looping forever.
            while (skip_space(), peek() != '}') {
                std::string name = string();
                skip_space();
                expect(':');
                json.members[name] = value();
                skip_space();
                // A comma is skipped when present and not otherwise required. This means a missing
                // comma between values, or a trailing one before the closing bracket, is let
                // through.
                if (peek() == ',') ++pos_;
            }
            // Consumes the closing brace.
            ++pos_;
        } else if (c == '[') {
            json.kind = Json::Kind::array;
            ++pos_;
            while (skip_space(), peek() != ']') {
                json.items.push_back(value());
                skip_space();
                if (peek() == ',') ++pos_;
            }
            ++pos_;
        } else if (c == '"') {
            json.kind = Json::Kind::string;
            json.text = string();
        } else if (text_.compare(pos_, 4, "true") == 0 || text_.compare(pos_, 5, "false") == 0) {
            json.kind = Json::Kind::boolean;
            // The first character tells the two literals apart, since both were matched above.
            json.boolean = c == 't';
            pos_ += json.boolean ? 4 : 5;
        } else if (text_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
        } else {
            throw std::runtime_error("unexpected JSON at offset " + std::to_string(pos_));
        }
        return json;
    }

  private:
    // Every loop stops through this throw on truncated input.
    char peek() const {
        if (pos_ >= text_.size()) throw std::runtime_error("JSON ends early");
        return text_[pos_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++pos_;
    }
    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    unsigned hex4() {
        unsigned value = std::stoul(text_.substr(pos_, 4), nullptr, 16);
        pos_ += 4;
        return value;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (peek() != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            char escape = text_[pos_++];
            switch (escape) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'u':
                    url_codec::append_utf8(out, code_point());
                    break;
                default:
                    out.push_back(escape);
                    break;
            }
        }
        ++pos_;
        return out;
    }
    char32_t code_point() {
        unsigned unit = hex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) return 0xFFFD;
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        if (text_.compare(pos_, 2, "\\u") == 0) {
            std::size_t saved = pos_;
            pos_ += 2;
            unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF)
                return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Rewinds, so the next escape is read again on its own, and the high surrogate becomes
            // U+FFFD.
            pos_ = saved;
        }
        return 0xFFFD;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// MIREL_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
// concatenation.
const char* const wpt_data_path = MIREL_SOURCE_DIR "/../shared/testdata/wpt-url/urltestdata.json";

// These are the six special schemes of the URL standard.
bool is_special(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// The host text as written in `input`: the authority after the scheme and its slashes, up to
// the first "/", "\", "?" or "#", after its last "@", percent-decoded. Empty when the input
// names no host of a special scheme (non-special schemes have opaque hosts, which need no
// IDNA), or when its host comes from the base.
std::string written_special_host(const std::string& input, const Json& base) {
    // Repeats the parser's first steps: tab, line feed and carriage return are removed everywhere,
    // then bytes up to 0x20 are stripped from both ends.
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.erase(0, 1);
    std::string scheme;
    std::size_t colon = text.find(':');
    // A scheme counts as written when the text starts with a letter and its first character
    // outside the scheme set is the first colon. So "1a:" and "a b:" have no written scheme.
    bool scheme_written =
        colon != std::string::npos && colon > 0 && url_codec::is_ascii_alpha(text[0]) &&
        text.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon;
    std::string rest = text;
    if (scheme_written) {
        for (char c : text.substr(0, colon))
            scheme.push_back(static_cast<char>(url_codec::ascii_lower(c)));
        rest = text.substr(colon + 1);
    } else if (base.kind == Json::Kind::string) {
        // Without a written scheme, the scheme is the base's text up to its colon. With a null
        // base it stays empty, so the function returns "".
        scheme = base.text.substr(0, base.text.find(':'));
    }
    if (!is_special(scheme)) return "";
    // Any mix of "/" and "\" may come before the host, as special schemes allow.
    std::size_t slashes = rest.find_first_not_of("/\\");
    if (slashes == std::string::npos) return "";
    // A relative input names its own host only after two or more slashes; "/x" keeps the base's
    // host. After a written special scheme, even zero slashes lead straight into the host.
    if (!scheme_written && slashes < 2) return "";
    // If no terminator is found, npos minus the offset still asks for more than is left, so substr
    // takes the rest of the text.
    std::string authority = rest.substr(slashes, rest.find_first_of("/\\?#", slashes) - slashes);
    std::size_t at = authority.rfind('@');
    // Drops the userinfo up to the last "@", because a password may contain "@".
    if (at != std::string::npos) authority.erase(0, at + 1);
    return url_codec::percent_decode(authority);
}

// A case needs IDNA when the host that a special scheme's URL is given in its input holds,
// after percent-decoding, a non-ASCII byte or a label that starts with "xn--" (ASCII
// case-insensitive): mapping the first and checking the punycode of the second takes the IDNA
// tables, which the shell does not carry. Every other host maps to its ASCII lower case.
bool needs_idna(const std::string& input, const Json& base) {
    std::string host = written_special_host(input, base);
    for (char c : host) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    std::string lower;
    for (char c : host) lower.push_back(static_cast<char>(url_codec::ascii_lower(c)));
    std::size_t label_start = 0;
    // Tests each label start, including the one after a final dot. So for "a.xn--b", the second
    // label returns true.
    while (label_start <= lower.size()) {
        if (lower.compare(label_start, 4, "xn--") == 0) return true;
        std::size_t dot = lower.find('.', label_start);
        if (dot == std::string::npos) break;
        label_start = dot + 1;
    }
    return false;
}

// Maps Url accessors to the field names used by the test data. The port is empty when absent, and
// host gets ":port" only when a port exists. An empty query or fragment gives "" without its "?"
// or "#".
std::map<std::string, std::string> components(const Url& url) {
    std::string port = url.port() ? std::to_string(*url.port()) : "";
    std::string hostname = url.host().value_or("");
    return {
        {"href", url.href()},
        {"protocol", url.scheme() + ":"},
        {"username", url.username()},
        {"password", url.password()},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", url.path()},
        {"search", url.query().value_or("").empty() ? "" : "?" + *url.query()},
        {"hash", url.fragment().value_or("").empty() ? "" : "#" + *url.fragment()},
        {"origin", url.origin()},
    };
}

// Returns what differs between the parse of `test` and its expectation; empty when all agree.
std::string check_case(const Json& test) {
    const std::string& input = test.member("input")->text;
    const Json& base_json = *test.member("base");
    std::optional<Url> base;
    // If a base is given but fails to parse, url stays empty and the case is reported as a failure
    // to parse.
    if (base_json.kind == Json::Kind::string) base = Url::parse(base_json.text);
    std::optional<Url> url;
    if (base_json.kind != Json::Kind::string || base) {
        url = Url::parse(input, base ? &*base : nullptr);
    }
    const Json* failure = test.member("failure");
    // For an expected failure, only the absence of a URL is checked, not the fields.
    if (failure && failure->boolean) {
        return url ? "parsed to " + url->href() + " where failure was expected" : "";
    }
    if (!url) return "failed to parse";
    std::string differences;
    for (const auto& [name, got] : components(*url)) {
        // Only fields that the expectation names are compared.
        const Json* expected = test.member(name);
        if (expected && expected->text != got) {
            differences +=
                " " + name + ": expected \"" + expected->text + "\", got \"" + got + "\";";
        }
    }
    return differences;
}

TEST(UrlTest, PassesEveryWebPlatformTestCaseThatNeedsNoIdna) {
    std::ifstream file(wpt_data_path, std::ios::binary);
    if (!file) {
        // The test skips rather than fails when the data file is absent.
        GTEST_SKIP() << "no web-platform-tests URL data at " << wpt_data_path
                     << ": it lives beside the project (../shared/testdata), not in a clone";
    }
    std::stringstream content;
    content << file.rdbuf();
    Json data = JsonReader(content.str()).value();
    int passed = 0, checked = 0, skipped = 0;
    for (const Json& test : data.items) {
        // String entries in the top-level array are comments in the data.
        if (test.kind != Json::Kind::object) continue;  // comments
        const std::string& input = test.member("input")->text;
        if (needs_idna(input, *test.member("base"))) {
            ++skipped;
            continue;
        }
        ++checked;
        std::string differences = check_case(test);
        EXPECT_EQ(differences, "")
            << "input \"" << input << "\", base \"" << test.member("base")->text << "\"";
        if (differences.empty()) ++passed;
    }
    std::cout << passed << " of " << checked << " cases passed (" << skipped
              << " skipped: need IDNA)\n";
    // Fails if too few cases were checked, for example when most of the data was skipped.
    EXPECT_GT(checked, 500);
}

struct ResolveCase {
    const char* input;
    const char* base;      // nullptr for none
    const char* expected;  // href, or nullptr for a failure
};

// The web-platform-tests copy holds no file URLs; these follow the standard's file states.
TEST(UrlTest, ResolvesFileUrls) {
    // Covers these file-URL rules: "localhost" in any case becomes an empty host, other hosts are
    // lowercased, IPv4 shorthand and IPv6 addresses are normalised, and a space in the host fails.
    // "|" after a drive letter becomes ":", and ".." does not climb above a drive letter.
    const ResolveCase cases[] = {
        {"file:", nullptr, "file:///"},
        {"file:/x", nullptr, "file:///x"},
        {"file:///C:/Users/x", nullptr, "file:///C:/Users/x"},
        {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        {"file://LOCALHOST", nullptr, "file:///"},
        {"file://HOST/x", nullptr, "file://host/x"},
        {"file://127.1/x", nullptr, "file://127.0.0.1/x"},
        {"file://[1:0::8]/x", nullptr, "file://[1::8]/x"},
        {"file://a b/", nullptr, nullptr},
        {"file://C|/x", nullptr, "file:///C:/x"},
        {"file://example.net/C|/", nullptr, "file://example.net/C:/"},
        {"file:///C|/../..", nullptr, "file:///C:/"},
        {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
        {"..", "file:///C:/", "file:///C:/"},
        {"/foo", "file:///C:/bar", "file:///C:/foo"},
        {"foo.txt", "file:///tmp/a", "file:///tmp/foo.txt"},
        {"file:x", "file:///a/b", "file:///a/x"},
        {"?x", "file:///a/b?y", "file:///a/b?x"},
        {"#z", "file:///a/b?y", "file:///a/b?y#z"},
        {"//host/y", "file:///a", "file://host/y"},
    };
    for (const ResolveCase& test : cases) {
        std::optional<Url> base;
        if (test.base) base = Url::parse(test.base);
        std::optional<Url> url = Url::parse(test.input, base ? &*base : nullptr);
        if (!test.expected) {
            // The streamed message is built only when the expectation fails, that is, when url
            // holds a value, so url-> is reached only then.
            EXPECT_FALSE(url) << test.input << " parsed to " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << test.input;
        EXPECT_EQ(url->href(), test.expected) << test.input;
        // Each file URL has the opaque origin "null".
        EXPECT_EQ(url->origin(), "null") << test.input;
    }
}

TEST(UrlTest, ReadsInvalidUtf8AsReplacementCharacters) {
    // Each invalid sequence becomes one U+FFFD. That is the lone 0xFF, the cut-off 0xC3, the
    // cut-off two-byte prefix before "#", and the lone continuation byte. Each U+FFFD is then
    // percent-encoded as its three UTF-8 bytes.
    std::optional<Url> url = Url::parse("http://x/\xFF\xC3?\xE2\x82#\x80");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://x/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlTest, KnowsTheDefaultPortsOfTheSpecialSchemes) {
    // Only special schemes other than file have a default port.
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("app"), std::nullopt);
}

TEST(UrlFormTest, DecodesNameValuePairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The pairs show the decoding rules. Input splits on "&", and empty pieces are dropped. The
    // first "=" separates name from value. "+" becomes a space before percent-decoding, so "%2B"
    // stays "+". A bad percent sequence is kept literally. Decoded bytes are read as UTF-8 with
    // replacements. Repeated names keep their order.
    const std::pair<const char*, Pairs> cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a&", {{"a", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=x&y=", {{"", "x"}, {"y", ""}}},
        {"keys=Shift+Super+Space", {{"keys", "Shift Super Space"}}},
        {"keys=Shift%2BSuper%2BSpace", {{"keys", "Shift+Super+Space"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},
        {"x=%C3%A9&y=\xC3\xA9", {{"x", "\xC3\xA9"}, {"y", "\xC3\xA9"}}},
        {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"x=%F0%9F%92", {{"x", "\xEF\xBF\xBD"}}},
        {"x=%F0%9F%92%A9", {{"x", "\xF0\x9F\x92\xA9"}}},
        {"x=%00", {{"x", std::string(1, '\0')}}},
        {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
    };
    for (const auto& [input, expected] : cases) {
        Pairs got;
        for (const FormPair& pair : parse_form_urlencoded(input))
            got.emplace_back(pair.name, pair.value);
        EXPECT_EQ(got, expected) << input;
    }
}

}  // namespace
