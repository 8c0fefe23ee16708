// The shell's built-in context: identity, content security policy, the one capability,
// permission data, package information, the default window icon and the page-start scripts.
#pragma once

#include <string_view>

#include "framework/application/context.h"

// The only policy of the built-in pages (110 characters).
inline constexpr std::string_view shell_content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src ipc: "
    "http://ipc.localhost";

// Builds the context from constants only. Throws std::runtime_error if the fixed permission
// data does not resolve (a program error).
framework::Context build_generated_context(const framework::EmbeddedAssets& assets,
                                           const framework::RgbaImage& default_window_icon);
