// The page API: the script that publishes `window.__SHELL__` in every page, through which a
// page invokes native commands over the channel scheme.
#pragma once

#include <string>
#include <string_view>

namespace framework {

// The custom scheme, host and origin of the built-in pages.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "app://localhost";
// Fallback origin of the built-in pages on platforms without custom schemes (never served here).
inline constexpr std::string_view kAssetFallbackOrigin = "http://app.localhost";
// The page-to-native channel: its custom scheme and its plain-HTTP fallback host.
inline constexpr std::string_view kChannelScheme = "ipc";
inline constexpr std::string_view kChannelFallbackOrigin = "http://ipc.localhost";

// Replaced in page-start scripts by the per-run key that the channel demands.
inline constexpr std::string_view kInvokeKeyPlaceholder = "__INVOKE_KEY__";

// The framework's page API script, with kInvokeKeyPlaceholder where the key goes.
// `__SHELL__.invoke(command, args)` returns a Promise that resolves with the command's JSON
// value or rejects with its error message.
std::string page_api_script();

// Replaces every kInvokeKeyPlaceholder in `script` by `key`.
std::string with_invoke_key(std::string script, std::string_view key);

}  // namespace framework
