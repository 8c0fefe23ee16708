// Serving the built-in pages: lookup with fallbacks, decoding, content types and the
// content security policy of HTML pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_view/embedded_assets.h"

namespace framework {

// The asset for a request path: the path itself, then with ".html", then with "/index.html",
// and finally "/index.html"; null when none of these is in the table.
const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path);

// The decoded bytes of an asset; nothing when the stored bytes do not decode to the recorded size.
std::optional<std::vector<unsigned char>> decode_asset(const EmbeddedAsset& asset);

// The content type for a key, by its extension.
std::string content_type_for(std::string_view key);
bool is_html(std::string_view key);

// The policy for one HTML page: the page's and the global script hash sources appended to
// script-src (after its own sources), which is added when the policy has none.
std::string policy_for_page(std::string_view policy, const EmbeddedAssets& assets,
                            std::string_view key);

}  // namespace framework
