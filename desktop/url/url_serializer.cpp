// The parts of a parsed URL that are derived from its record: path, href and origin, and the
// facts about special schemes.
#include "url/url.h"

namespace {

constexpr std::string_view special_schemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme) {
    for (std::string_view special : special_schemes) {
        if (scheme == special) return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

std::string Url::path() const {
    if (opaque_path_) return opaque_path_text_;
    std::string out;
    for (const std::string& segment : path_segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out.push_back('@');
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
        // Keeps "//" at the path's start from reading as an authority when parsed again.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is the one of the URL in its path, for http and https.
        std::optional<Url> inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (!is_special() || scheme_ == "file") return "null";
    std::string out = scheme_ + "://" + *host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}
