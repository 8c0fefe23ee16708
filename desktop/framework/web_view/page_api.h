// The page API: the script that publishes `window.__SHELL__` in every page, through which a
// page invokes native commands over the channel scheme.
#pragma once

#include <string>
#include <string_view>

namespace framework {

// The custom scheme, host and origin of the built-in pages. They have no other origin: the
// engine serves custom schemes itself, so no http fallback host is needed, and any http host
// would be looked up on the network.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "app://localhost";
// The page-to-native channel: its custom scheme and its plain-HTTP fallback host.
inline constexpr std::string_view kChannelScheme = "ipc";
inline constexpr std::string_view kChannelFallbackOrigin = "http://ipc.localhost";

// Replaced in page-start scripts by the per-run key that the channel demands.
inline constexpr std::string_view kInvokeKeyPlaceholder = "__INVOKE_KEY__";

// Whether the framework serves a built-in page at `uri` (as the engine hands it over): exactly
// the origin app://localhost, with no port and no user information, and any path, query and
// fragment (a path that names no asset shows the index page).
bool is_builtin_page_address(std::string_view uri);

// The framework's page API script, with kInvokeKeyPlaceholder where the key goes.
// `__SHELL__.invoke(command, args)` returns a Promise that resolves with the command's JSON
// value or rejects with its error message.
std::string page_api_script();

// Replaces every kInvokeKeyPlaceholder in `script` by `key`.
std::string with_invoke_key(std::string script, std::string_view key);

}  // namespace framework
