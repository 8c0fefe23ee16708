// What a shell window may show: the built-in pages, and the core's page on the current core
// port. Everything the shell knows about the address of the core's page lives here.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/web_view/page_api.h"
#include "url/url.h"

// Where the framework serves the built-in pages: its custom scheme with the host "localhost",
// no port and no user information. It has no http fallback origin, so the policy accepts
// none: every http address but the core's page would reach the network. The framework's page
// channel (scheme "ipc") is not a page and is no part of the policy.
inline constexpr std::string_view builtin_pages_scheme = framework::kAssetScheme;
inline constexpr std::string_view builtin_pages_host = framework::kAssetHost;

// The core's page lives on the loopback address written as such, never as "localhost".
inline constexpr std::string_view core_page_host = "127.0.0.1";
inline constexpr std::string_view core_page_path = "/desktop";

// http://127.0.0.1:<port>/desktop, parsed. The port 80 is the scheme's default and so leaves
// the URL without a port. Ends the process with "a loopback URL" if the text fails to parse,
// which no 16-bit port can make it do.
Url core_desktop_url(std::uint16_t port);

// Whether `url` is on the core's origin for the non-zero `port`: scheme http, host 127.0.0.1
// and an explicit port equal to `port`.
bool is_core_origin(const Url& url, std::uint16_t port);

// Whether `url` is the core's page on the non-zero `port`: on the core's origin, with the path
// exactly /desktop; query and fragment are ignored.
bool is_core_desktop_page(const Url& url, std::uint16_t port);

// The navigation policy of every shell window: true when the window may load `url`. Accepts
// the built-in pages (any path on their one origin) and, when `port` is not 0, the core's page
// on that port.
bool is_shell_url(const Url& url, std::uint16_t port);

// The development flag of a shell window: MIREL_DEV_BUILD set to exactly "1". Read afresh on
// every call.
bool development_build();
