// Host parsing of the URL Standard: domains, IPv4 in all its forms, IPv6 and opaque hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url_host {

// Parses a host as it stands between the authority's "@" and its port, and returns it
// serialized ("127.0.0.1", "[::1]", "example.com"). `is_opaque` is true for the hosts of
// non-special schemes. Nothing on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace url_host
