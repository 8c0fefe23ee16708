// The built-in pages as compiled into the program: brotli-compressed files keyed by
// request path, with the content-security-policy hash sources that go with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace framework {

struct EmbeddedAsset {
    std::string_view key;                  // request path with its leading "/", e.g. "/index.html"
    std::span<const std::uint8_t> brotli;  // the stored (compressed) bytes
    std::size_t original_size;             // size after decompression
};

struct PageHashes {
    std::string_view page;                      // request path of an HTML page
    std::span<const std::string_view> sources;  // e.g. "'sha256-…'"
};

struct EmbeddedAssets {
    std::span<const EmbeddedAsset> files;             // in table order
    std::span<const std::string_view> global_hashes;  // script hash sources for every HTML page
    std::span<const PageHashes> page_hashes;          // per-page script hash sources
};

// Decoded pixels of an image: 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    unsigned width;
    unsigned height;
    std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace framework
