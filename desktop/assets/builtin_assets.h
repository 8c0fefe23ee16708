// The built-in pages and the default window icon, generated at build time.
#pragma once

#include "framework/web_view/embedded_assets.h"

namespace builtin {

// The asset table (keys "/mirel-icon.png", "/index.html", "/splash.js", "/splash.css") with
// its two script hash lists.
extern const framework::EmbeddedAssets assets;
// The decoded pixels of icons/icon.png (512 x 512).
extern const framework::RgbaImage default_window_icon;

}  // namespace builtin
