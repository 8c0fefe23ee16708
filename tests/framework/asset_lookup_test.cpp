/*
 * Checks how the web view's embedded assets are found, decoded, typed and given a content security
 * policy, using a small in-memory asset table. The helper raw_brotli builds brotli streams by
 * hand, so the tests need no compressor and each stored file decodes to a known page. Every table
 * entry points at the same stored bytes and records the page's length. find_asset, decode_asset,
 * content_type_for and policy_for_page are each called directly against that table or a cut-down
 * copy of it.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "framework/web_view/assets.h"

namespace {

// "<p>hi</p>" stored as an uncompressed brotli meta-block, decodable by any decoder.
std::vector<std::uint8_t> raw_brotli(const std::string& text) {
    // WBITS=16 (bit 0), then ISLAST=0, MNIBBLES=4, MLEN-1, ISUNCOMPRESSED=1, bytes, then an empty
    // last block.
    std::vector<std::uint8_t> out;
    // bits gathers the current byte least significant bit first, and count is how many of its bits
    // are filled; count returns to 0 after each flush, so it never reaches 8 between calls.
    unsigned bits = 0, count = 0;
    // Appends the low width bits of value, lowest first, and pushes each byte as soon as its
    // eighth bit is set; a partly filled byte stays in bits until more bits arrive.
    auto put = [&](unsigned value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<std::uint8_t>(bits));
                bits = count = 0;
            }
        }
    };
    put(0, 1);  // window bits 16
    put(0, 1);  // not last
    put(0, 2);  // 4 nibbles
    // MLEN-1 takes 16 bits, which fits texts of 1 to 65536 bytes; kPage's 9 bytes are written as
    // 8.
    put(static_cast<unsigned>(text.size() - 1), 16);
    put(1, 1);                     // uncompressed
    // An uncompressed meta-block's data starts on a byte boundary, so the rest of the current byte
    // is zero-filled; when count is already 0 nothing is added.
    if (count) put(0, 8 - count);  // pad to a byte
    for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
    // A final meta-block that is marked empty ends the stream without carrying more data.
    put(1, 1);  // last
    put(1, 1);  // empty
    if (count) put(0, 8 - count);
    // For kPage the result is 13 bytes: two header bytes, 0x80 and 0x00, then 0x10 (ISUNCOMPRESSED
    // at bit 4 and the padding), the 9 text bytes, and 0x03 for the closing last and empty bits.
    return out;
}

const std::string kPage = "<p>hi</p>";
// Every entry in kFiles shares this one buffer, so they all decode to kPage and differ only in
// their keys.
const std::vector<std::uint8_t> kStored = raw_brotli(kPage);
const std::string_view kGlobal[] = {"'sha256-AAA='"};
const std::string_view kPageOwn[] = {"'sha256-BBB='"};
// Only /index.html has hashes of its own; every other page gets the global ones alone.
const framework::PageHashes kPages[] = {{"/index.html", kPageOwn}};
const framework::EmbeddedAsset kFiles[] = {
    {"/index.html", kStored, kPage.size()},
    {"/docs.html", kStored, kPage.size()},
    {"/guide/index.html", kStored, kPage.size()},
    {"/app.js", kStored, kPage.size()},
};
// The three spans are the files, the hashes applied to every page and the hashes for single pages,
// in that order.
const framework::EmbeddedAssets kAssets{kFiles, kGlobal, kPages};

}  // namespace

// Lookup tries the exact key, then the key with .html added, then key/index.html, and finally
// falls back to /index.html; matching is case-sensitive, so /APP.JS drops through to the fallback.
TEST(AssetLookup, FallsBackToHtmlIndexAndRoot) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/app.js", "/app.js"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/", "/index.html"},
        {"/nothing/here", "/index.html"},
        {"", "/index.html"},
        {"/APP.JS", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* asset = framework::find_asset(kAssets, c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
    }
    // This table holds only /app.js, so an unknown path has no /index.html to fall back to and the
    // lookup returns null.
    const framework::EmbeddedAssets no_index{std::span(kFiles + 3, 1), {}, {}};
    EXPECT_EQ(framework::find_asset(no_index, "/x"), nullptr);
}

TEST(AssetLookup, DecodesToTheRecordedSize) {
    auto decoded = framework::decode_asset(kFiles[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), kPage);
    // decode_asset fails unless the decoded size equals the recorded size exactly; one byte too
    // many is enough to make it fail.
    framework::EmbeddedAsset wrong_size{"/x", kStored, kPage.size() + 1};
    EXPECT_FALSE(framework::decode_asset(wrong_size));
}

TEST(AssetLookup, ContentTypes) {
    EXPECT_EQ(framework::content_type_for("/index.html"), "text/html");
    EXPECT_EQ(framework::content_type_for("/page.js"), "text/javascript");
    EXPECT_EQ(framework::content_type_for("/page.css"), "text/css");
    EXPECT_EQ(framework::content_type_for("/icon.png"), "image/png");
    EXPECT_EQ(framework::content_type_for("/a.svg"), "image/svg+xml");
    // The type comes from the extension after the last dot, so a name that merely ends in html,
    // with no dot, gets the generic binary type.
    EXPECT_EQ(framework::content_type_for("/html"), "application/octet-stream");
}

// The page's own hashes go into script-src first and the global ones after them, both placed after
// 'self'; the other directives pass through unchanged.
TEST(AssetLookup, HashSourcesGoToScriptSrcAfterSelf) {
    const std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src ipc: "
        "http://ipc.localhost";
    EXPECT_EQ(policy.size(), 110u);
    EXPECT_EQ(
        framework::policy_for_page(policy, kAssets, "/index.html"),
        "default-src 'self'; script-src 'self' 'sha256-BBB=' 'sha256-AAA='; style-src 'self'; "
        "img-src 'self'; connect-src ipc: http://ipc.localhost");
    // When the policy has no script-src directive, one is appended that holds only the hashes,
    // with no 'self'.
    EXPECT_EQ(framework::policy_for_page("default-src 'self'", kAssets, "/docs.html"),
              "default-src 'self'; script-src 'sha256-AAA='");
    const framework::EmbeddedAssets no_hashes{kFiles, {}, {}};
    // With no hashes at all, the policy comes back exactly as given.
    EXPECT_EQ(framework::policy_for_page(policy, no_hashes, "/index.html"), policy);
}
