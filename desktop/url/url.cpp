// The basic URL parser: from text, and a base for relative references, to a URL record.
#include "url/url.h"

#include <algorithm>

#include "url/url_codec.h"
#include "url/url_host.h"

using url_codec::EncodeSet;
using url_codec::end_of_input;
using url_codec::is_ascii_alpha;

namespace {

// True for two code points: an ASCII letter followed by ':' or '|', as in "C:" and "C|".
bool is_windows_drive_letter(std::u32string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// Only the ':' form counts here, as in "C:"; "C|" does not.
bool is_normalized_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           text[1] == ':';
}

// "C:", "C:/x" and "C|#f" match; "C:x" and "C" do not, because the third code point must end a
// segment.
bool starts_with_windows_drive_letter(std::u32string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
    if (text.size() == 2) return true;
    char32_t third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `text` is lowered, so `ascii` must already be lower case; "%2E" matches "%2e".
bool equals_ascii_case_insensitive(std::u32string_view text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (url_codec::ascii_lower(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
}

bool is_single_dot_segment(std::u32string_view segment) {
    return segment == U"." || equals_ascii_case_insensitive(segment, "%2e");
}

// Matches "..", ".%2e", "%2e." and "%2e%2e" in any case of the escapes.
bool is_double_dot_segment(std::u32string_view segment) {
    return segment == U".." || equals_ascii_case_insensitive(segment, ".%2e") ||
           equals_ascii_case_insensitive(segment, "%2e.") ||
           equals_ascii_case_insensitive(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::u32string preprocess(std::string_view input) {
    // Decoding comes first, so trimming and tab removal work on code points; every value up to
    // 0x20 counts as a control or space.
    std::u32string text = url_codec::decode_utf8(input);
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && text[start] <= 0x20) ++start;
    while (end > start && text[end - 1] <= 0x20) --end;
    std::u32string out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        char32_t c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace

// The basic URL parser's state machine, without state override (the shell never sets parts
// of a URL, it only parses whole ones).
class UrlParser {
  public:
    // `base` is borrowed and must outlive run(); a null base means relative input fails.
    UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    // step() runs once more with the pointer at the input's size, so every state sees
    // end_of_input. A state that steps back one code point has the same code point read again
    // after the increment. pointer_ set to -1 becomes 0, which restarts from the beginning.
    std::optional<Url> run() {
        for (;; ++pointer_) {
            if (!step()) return std::nullopt;
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        }
        return std::move(url_);
    }

  private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // Any index outside the input, -1 or the size, reads as end_of_input.
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? input_[i] : end_of_input;
    }
    char32_t c() const { return at(pointer_); }
    std::u32string_view rest() const {
        std::u32string_view all(input_);
        // Clamped to the size, so a pointer past the end gives an empty view.
        return all.substr(std::min(static_cast<std::size_t>(pointer_), all.size()));
    }
    bool special() const { return url_.is_special(); }
    // "/" and, in special URLs, "\" end a path segment or an authority.
    bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    void shorten_path() {
        auto& path = url_.path_segments_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }

    // On "?" or "#": starts the query or the fragment, and says so.
    bool begin_query_or_fragment() {
        // Empty text rather than nothing, so a bare "?" yields an empty query, not an absent one.
        if (c() == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (c() == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else {
            return false;
        }
        return true;
    }

    bool step();
    bool scheme_start_state();
    bool scheme_state();
    bool no_scheme_state();
    void relative_state();
    void relative_slash_state();
    bool authority_state();
    bool host_state();
    bool port_state();
    void file_state();
    void file_slash_state();
    bool file_host_state();
    void path_start_state();
    void path_state();
    void opaque_path_state();
    void query_state();

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::ptrdiff_t pointer_ = 0;
    // Shared by scheme, authority, host, port, file host and path states; each state that ends a
    // token clears it.
    std::u32string buffer_;
    // Set by the first '@' in the authority; a later one is kept as "%40" in the userinfo.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    // The first ':' of the userinfo moves output from username to password; later colons are
    // encoded.
    bool password_token_seen_ = false;
};

bool UrlParser::step() {
    switch (state_) {
        case State::scheme_start:
            return scheme_start_state();
        case State::scheme:
            return scheme_state();
        case State::no_scheme:
            return no_scheme_state();
        case State::special_relative_or_authority:
            // After "//", skipping one code point here and one in run() leaves the pointer past
            // both slashes.
            if (c() == '/' && at(pointer_ + 1) == '/') {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            return true;
        case State::path_or_authority:
            if (c() == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            return true;
        case State::relative:
            relative_state();
            return true;
        case State::relative_slash:
            relative_slash_state();
            return true;
        case State::special_authority_slashes:
            state_ = State::special_authority_ignore_slashes;
            if (c() == '/' && at(pointer_ + 1) == '/') {
                ++pointer_;
            } else {
                --pointer_;
            }
            return true;
        case State::special_authority_ignore_slashes:
            // Any run of '/' and '\' is skipped, even in number, before the authority starts.
            if (c() != '/' && c() != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            return true;
        case State::authority:
            return authority_state();
        case State::host:
            return host_state();
        case State::port:
            return port_state();
        case State::file:
            file_state();
            return true;
        case State::file_slash:
            file_slash_state();
            return true;
        case State::file_host:
            return file_host_state();
        case State::path_start:
            path_start_state();
            return true;
        case State::path:
            path_state();
            return true;
        case State::opaque_path:
            opaque_path_state();
            return true;
        case State::query:
            query_state();
            return true;
        case State::fragment:
            if (c() != end_of_input) {
                url_codec::append_percent_encoded(*url_.fragment_, c(), EncodeSet::fragment);
            }
            return true;
    }
    // Reached only for a state value outside the enumeration.
    return false;
}

bool UrlParser::scheme_start_state() {
    if (is_ascii_alpha(c())) {
        buffer_.push_back(url_codec::ascii_lower(c()));
        state_ = State::scheme;
    } else {
        state_ = State::no_scheme;
        --pointer_;
    }
    return true;
}

bool UrlParser::scheme_state() {
    char32_t ch = c();
    if (url_codec::is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_.push_back(url_codec::ascii_lower(ch));
        return true;
    }
    if (ch != ':') {
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::no_scheme;
        // After run() increments the pointer, no_scheme starts from the first code point. For
        // example, "a b" is parsed again without a scheme.
        pointer_ = -1;
        return true;
    }
    url_.scheme_ = url_codec::encode_utf8(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
        state_ = State::file;
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
        state_ = State::special_relative_or_authority;
    } else if (special()) {
        state_ = State::special_authority_slashes;
    } else if (at(pointer_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++pointer_;
    } else {
        url_.opaque_path_ = true;
        state_ = State::opaque_path;
    }
    return true;
}

bool UrlParser::no_scheme_state() {
    // Without a base, or with an opaque base and input not starting with '#', parsing fails. "#x"
    // against "about:blank" gives "about:blank#x".
    if (!base_ || (base_->opaque_path_ && c() != '#')) return false;
    if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.opaque_path_text_ = base_->opaque_path_text_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        // The pointer stays on '#', so the increment skips it and the fragment starts after it.
        state_ = State::fragment;
    } else {
        state_ = base_->scheme_ == "file" ? State::file : State::relative;
        --pointer_;
    }
    return true;
}

void UrlParser::relative_state() {
    // Input reaching here has no scheme of its own, so the base's is used.
    url_.scheme_ = base_->scheme_;
    if (is_slash(c())) {
        state_ = State::relative_slash;
        return;
    }
    // Empty input yields the base without its fragment, because only authority, path and query are
    // copied.
    copy_authority_from_base();
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (begin_query_or_fragment()) return;
    // Any other code point drops the query and the last segment, then rereads it as path: "b"
    // against "/a/c" gives "/a/b".
    if (c() != end_of_input) {
        url_.query_.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
    }
}

void UrlParser::relative_slash_state() {
    if (special() && (c() == '/' || c() == '\\')) {
        state_ = State::special_authority_ignore_slashes;
    } else if (c() == '/') {
        state_ = State::authority;
    } else {
        // "/x" keeps the base's authority but builds the path from nothing.
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
    }
}

bool UrlParser::authority_state() {
    char32_t ch = c();
    if (ch == '@') {
        // Example "a:b@c@host": the first '@' gives username "a" and password "b". The second
        // turns "c" into "%40c", appended to the password as "b%40c".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t code_point : buffer_) {
            if (code_point == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
            url_codec::append_percent_encoded(target, code_point, EncodeSet::userinfo);
        }
        buffer_.clear();
    } else if (ch == end_of_input || is_slash(ch) || ch == '?' || ch == '#') {
        // "user@" followed by nothing fails: userinfo was given without a host.
        if (at_sign_seen_ && buffer_.empty()) return false;
        // Steps back over the buffered text and the terminator, so after the increment host state
        // rereads from just after the last '@', or from the authority's start.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
    } else {
        buffer_.push_back(ch);
    }
    return true;
}

bool UrlParser::host_state() {
    char32_t ch = c();
    // Colons inside "[...]" belong to the host, so "[::1]:8080" splits only at the colon after
    // ']'.
    if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        url_.host_ = url_host::parse_host(buffer_, !special());
        if (!url_.host_) return false;
        buffer_.clear();
        state_ = State::port;
    } else if (ch == end_of_input || is_slash(ch) || ch == '?' || ch == '#') {
        --pointer_;
        if (special() && buffer_.empty()) return false;
        url_.host_ = url_host::parse_host(buffer_, !special());
        if (!url_.host_) return false;
        buffer_.clear();
        state_ = State::path_start;
    } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(ch);
    }
    return true;
}

bool UrlParser::port_state() {
    char32_t ch = c();
    if (url_codec::is_ascii_digit(ch)) {
        buffer_.push_back(ch);
        return true;
    }
    // A port followed by anything but a terminator fails, as in ":80a".
    if (ch != end_of_input && !is_slash(ch) && ch != '?' && ch != '#') return false;
    if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (char32_t digit : buffer_) {
            // Checked after each digit, so the value never exceeds 655359 and "99999" fails at its
            // fifth digit.
            port = port * 10 + (digit - '0');
            if (port > 65535) return false;
        }
        if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
        } else {
            url_.port_ = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
}

void UrlParser::file_state() {
    url_.scheme_ = "file";
    // Starts from the empty host; only the base-relative branches replace it.
    url_.host_ = "";
    if (c() == '/' || c() == '\\') {
        state_ = State::file_slash;
        return;
    }
    if (!base_ || base_->scheme_ != "file") {
        state_ = State::path;
        --pointer_;
        return;
    }
    url_.host_ = base_->host_;
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (begin_query_or_fragment()) return;
    if (c() != end_of_input) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
        } else {
            url_.path_segments_.clear();
        }
        state_ = State::path;
        --pointer_;
    }
}

void UrlParser::file_slash_state() {
    if (c() == '/' || c() == '\\') {
        state_ = State::file_host;
        return;
    }
    if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        if (!starts_with_windows_drive_letter(rest()) && !base_->path_segments_.empty() &&
            is_normalized_windows_drive_letter(base_->path_segments_[0])) {
            url_.path_segments_.push_back(base_->path_segments_[0]);
        }
    }
    state_ = State::path;
    --pointer_;
}

bool UrlParser::file_host_state() {
    char32_t ch = c();
    if (ch != end_of_input && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
        buffer_.push_back(ch);
        return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/": the drive letter is the path's first segment, not a host. The buffer
        // stays and the path state takes it up.
        state_ = State::path;
    } else if (buffer_.empty()) {
        url_.host_ = "";
        state_ = State::path_start;
    } else {
        std::optional<std::string> host = url_host::parse_host(buffer_, false);
        if (!host) return false;
        if (*host == "localhost") host = "";
        url_.host_ = std::move(host);
        buffer_.clear();
        state_ = State::path_start;
    }
    return true;
}

void UrlParser::path_start_state() {
    if (special()) {
        state_ = State::path;
        // A special URL's first '/' or '\' is taken here, so path state starts on the segment's
        // first code point.
        if (c() != '/' && c() != '\\') --pointer_;
    } else if (!begin_query_or_fragment() && c() != end_of_input) {
        state_ = State::path;
        if (c() != '/') --pointer_;
    }
}

void UrlParser::path_state() {
    char32_t ch = c();
    if (ch != end_of_input && !is_slash(ch) && ch != '?' && ch != '#') {
        // The buffer holds code points: an encoded one goes in as its "%XX" escapes.
        std::string encoded;
        url_codec::append_percent_encoded(encoded, ch, EncodeSet::path);
        buffer_ += url_codec::decode_utf8(encoded);
        return;
    }
    auto& path = url_.path_segments_;
    // "/a/b/.." shortens to ["a"], then adds an empty segment because no slash follows, giving
    // "/a/". "/a/../x" adds none.
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        if (!is_slash(ch)) path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
        if (!is_slash(ch)) path.emplace_back();
    } else {
        // "C|" becomes "C:" only as the first segment of a file path.
        if (url_.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
        }
        path.push_back(url_codec::encode_utf8(buffer_));
    }
    buffer_.clear();
    // At '?' or '#' this leaves the path; after a slash the state stays path, and at the end
    // nothing follows.
    begin_query_or_fragment();
}

void UrlParser::opaque_path_state() {
    if (!begin_query_or_fragment() && c() != end_of_input) {
        // Only controls and non-ASCII are encoded; the opaque path's other code points pass
        // through.
        url_codec::append_percent_encoded(url_.opaque_path_text_, c(), EncodeSet::c0_control);
    }
}

void UrlParser::query_state() {
    char32_t ch = c();
    // The whole query is collected first, then encoded at once when '#' or the end arrives.
    if (ch != '#' && ch != end_of_input) {
        buffer_.push_back(ch);
        return;
    }
    // Special schemes also encode "'"; query_ was set to empty text on entering this state, so the
    // dereference has a value.
    EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
    *url_.query_ += url_codec::percent_encode(buffer_, set);
    buffer_.clear();
    if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
    }
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    return UrlParser(preprocess(input), base).run();
}
