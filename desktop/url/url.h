// Parsed URLs in the sense of the WHATWG URL Standard: the shell never tests raw URL text,
// only the parts that the standard's parser produces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Url {
  public:
    // Runs the basic URL parser on `input` (UTF-8; invalid sequences read as U+FFFD), resolving
    // it against `base` when given. Nothing on failure. Hosts that need IDNA mapping (non-ASCII
    // after percent-decoding, or a label starting "xn--") are refused: we carry no IDNA tables.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // Lower case, without the colon: "http", "app".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialized host: "127.0.0.1" for 127.1, "[::1]", "example.com"; empty text for the
    // empty host (file:///x); nothing when the URL has no host at all (about:blank).
    const std::optional<std::string>& host() const { return host_; }
    // Nothing when the URL names no port or the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialized path without query and fragment: "/desktop", or the opaque path
    // ("blank" of about:blank).
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_; }
    // Without the leading "?" / "#"; nothing when absent, empty text for a bare "?" / "#".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // http, https, ws, wss, ftp and file.
    bool is_special() const;
    std::string href() const;
    // The serialized origin: "http://127.0.0.1:5123", or "null" for an opaque origin.
    std::string origin() const;

  private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    // Path segments; for an opaque path, the one text in opaque_path_text_ instead.
    std::vector<std::string> path_segments_;
    bool opaque_path_ = false;
    std::string opaque_path_text_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The default port of a special scheme (80 for http), nothing for other schemes and file.
std::optional<std::uint16_t> default_port(std::string_view scheme);
