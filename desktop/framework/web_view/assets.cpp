/*
 * Serves files embedded as Brotli-compressed bytes. find_asset maps a request path to an asset,
 * decode_asset restores its bytes, and content_type_for names its media type from the extension.
 * policy_for_page adds the page's own and the global script hash sources to a policy's script-src
 * directive.
 */
#include "web_view/assets.h"

#include <brotli/decode.h>

namespace framework {

namespace {

const EmbeddedAsset* exact(const EmbeddedAssets& assets, std::string_view key) {
    for (const auto& asset : assets.files)
        if (asset.key == key) return &asset;
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
    std::string key(path);
    // Paths are compared with a leading slash, so an empty path becomes "/".
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    std::string base = key;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Candidates are tried in order. For "/docs/" that is "/docs/", "/docs.html",
    // "/docs/index.html", then "/index.html", so an unknown path gets the root page when one
    // exists.
    for (const std::string& candidate :
         {key, base + ".html", base + "/index.html", std::string("/index.html")})
        if (const EmbeddedAsset* asset = exact(assets, candidate)) return asset;
    return nullptr;
}

std::optional<std::vector<unsigned char>> decode_asset(const EmbeddedAsset& asset) {
    std::vector<unsigned char> out(asset.original_size);
    std::size_t size = out.size();
    // The decoded size must equal original_size exactly, since the buffer is sized to it and
    // output that does not fit fails.
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
        return std::nullopt;
    return out;
}

bool is_html(std::string_view key) {
    return ends_with(key, ".html") || ends_with(key, ".htm");
}

std::string content_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension, type;
    };
    static const Kind kKinds[] = {
        {".html", "text/html"},      {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},      {".json", "application/json"},
        {".png", "image/png"},       {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},       {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
        {".webp", "image/webp"},     {".woff", "font/woff"},    {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},        {".txt", "text/plain"},    {".wasm", "application/wasm"},
    };
    // Only the last path segment counts, so a dot in a folder name is ignored; extensions match
    // case-sensitively.
    std::size_t slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    for (const auto& kind : kKinds)
        if (ends_with(name, kind.extension)) return std::string(kind.type);
    return "application/octet-stream";
}

std::string policy_for_page(std::string_view policy, const EmbeddedAssets& assets,
                            std::string_view key) {
    std::string sources;
    for (const auto& page : assets.page_hashes)
        if (page.page == key)
            for (auto source : page.sources) sources += " " + std::string(source);
    for (auto source : assets.global_hashes) sources += " " + std::string(source);
    if (sources.empty()) return std::string(policy);

    std::string out;
    bool found = false;
    std::size_t start = 0;
    // The `<=` also visits the piece after the last ';', even an empty one, so "a;" yields "a" and
    // "" and keeps its trailing ';'.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        std::size_t first = directive.find_first_not_of(' ');
        std::string_view trimmed = first == std::string_view::npos ? "" : directive.substr(first);
        out += directive;
        // Only a directive named exactly script-src after leading spaces is extended; its trailing
        // spaces are removed first, and each source brings its own leading space.
        if (trimmed == "script-src" || trimmed.substr(0, 11) == "script-src ") {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += sources;
            found = true;
        }
        if (end < policy.size()) out += ';';
        start = end + 1;
    }
    // When no such directive exists, one is added: "default-src 'self'" becomes "default-src
    // 'self'; script-src" followed by the sources.
    if (!found) out += (out.empty() ? "script-src" : "; script-src") + sources;
    return out;
}

}  // namespace framework
