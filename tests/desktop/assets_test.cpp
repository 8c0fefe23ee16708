// The embedded splash page and icon: what the program carries must be exactly the files in
// desktop/assets and icons/, with a script hash that matches the script built in.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "assets/builtin_assets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_source(const std::string& relative) {
    std::ifstream in(std::string(MIREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << relative;
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::uint32_t big_endian32(const Bytes& bytes, size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

std::uint32_t little_endian32(const Bytes& bytes, size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

const Bytes kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

TEST(BuiltinAssets, TableHoldsTheFourPageFilesInOrderAndEachDecompressesToItsSource) {
    const char* expected[][2] = {{"/mirel-icon.png", "mirel-icon.png"},
                                 {"/index.html", "index.html"},
                                 {"/splash.js", "splash.js"},
                                 {"/splash.css", "splash.css"}};
    const auto& files = builtin::assets.files;
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(expected[i][1]);
        EXPECT_EQ(files[i].key, expected[i][0]);
        const Bytes source = read_source(std::string("desktop/assets/") + expected[i][1]);
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(files[i].original_size, source.size());
        // One spare byte: a stream that decodes to more than the recorded size must not fit.
        Bytes decoded(files[i].original_size + 1);
        size_t decoded_size = decoded.size();
        ASSERT_EQ(BrotliDecoderDecompress(files[i].brotli.size(), files[i].brotli.data(),
                                          &decoded_size, decoded.data()),
                  BROTLI_DECODER_RESULT_SUCCESS);
        decoded.resize(decoded_size);
        EXPECT_EQ(decoded, source);
    }
}

TEST(BuiltinAssets, ScriptHashSourceIsTheDigestOfTheSplashScriptInTheSourceTree) {
    const Bytes script = read_source("desktop/assets/splash.js");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    ASSERT_TRUE(
        EVP_Digest(script.data(), script.size(), digest, &digest_size, EVP_sha256(), nullptr));
    unsigned char base64[64];
    const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    const std::string expected =
        "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";

    ASSERT_EQ(builtin::assets.global_hashes.size(), 1u);
    EXPECT_EQ(builtin::assets.global_hashes[0], expected);
    EXPECT_EQ(builtin::assets.global_hashes[0].size(), 53u);

    ASSERT_EQ(builtin::assets.page_hashes.size(), 1u);
    EXPECT_EQ(builtin::assets.page_hashes[0].page, "/index.html");
    EXPECT_TRUE(builtin::assets.page_hashes[0].sources.empty());
}

TEST(BuiltinAssets, DefaultWindowIconIsTheDecodedPackagingIcon) {
    const framework::RgbaImage& icon = builtin::default_window_icon;
    EXPECT_EQ(icon.width, 512u);
    EXPECT_EQ(icon.height, 512u);
    ASSERT_EQ(icon.pixels.size(), 1'048'576u);
    // The design: transparent corners around an opaque rounded square.
    const auto alpha = [&](unsigned x, unsigned y) { return icon.pixels[(y * 512 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(511, 511), 0);
    EXPECT_EQ(alpha(256, 40), 255);
    EXPECT_EQ(alpha(40, 256), 255);
}

TEST(BuiltinAssets, IconFilesAreRgbaPngsOfTheirSizes) {
    const struct {
        const char* file;
        std::uint32_t side;
    } cases[] = {{"desktop/assets/mirel-icon.png", 64}, {"icons/icon.png", 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes png = read_source(c.file);
        ASSERT_GE(png.size(), 33u);
        EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin()));
        EXPECT_EQ(as_text(Bytes(png.begin() + 12, png.begin() + 16)), "IHDR");
        EXPECT_EQ(big_endian32(png, 16), c.side);
        EXPECT_EQ(big_endian32(png, 20), c.side);
        EXPECT_EQ(png[24], 8);  // bit depth
        EXPECT_EQ(png[25], 6);  // RGBA
        EXPECT_EQ(png[28], 0);  // not interlaced
    }

    const Bytes ico = read_source("icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico[2], 1);  // icon resource
    const unsigned count = ico[4] | ico[5] << 8;
    const unsigned sides[] = {16, 32, 48, 256};
    ASSERT_EQ(count, std::size(sides));
    for (unsigned i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        EXPECT_EQ(ico[entry] == 0 ? 256u : ico[entry], sides[i]);
        const std::uint32_t size = little_endian32(ico, entry + 8),
                            offset = little_endian32(ico, entry + 12);
        ASSERT_LE(std::uint64_t{offset} + size, ico.size());
        EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), ico.begin() + offset));
        EXPECT_EQ(big_endian32(ico, offset + 16), sides[i]);
    }
}

// The pages' policy allows only scripts and styles from files, so the document must carry
// neither inline: no script element with a body, no style element, no style or event attribute.
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t end;  // just past the closing '>'
};

std::vector<Tag> tags_of(const std::string& html) {
    std::vector<Tag> tags;
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at)) {
        Tag tag;
        size_t i = at + 1;
        while (i < html.size() && !is_space(html[i]) && html[i] != '>')
            tag.name += char(std::tolower(html[i++]));
        while (i < html.size() && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            std::string name, value;
            while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>')
                name += char(std::tolower(html[i++]));
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && html[i] == '=') {
                ++i;
                while (i < html.size() && is_space(html[i])) ++i;
                const char quote =
                    i < html.size() && (html[i] == '"' || html[i] == '\'') ? html[i++] : 0;
                while (i < html.size() &&
                       (quote ? html[i] != quote : !is_space(html[i]) && html[i] != '>'))
                    value += html[i++];
                if (quote) ++i;
            }
            tag.attributes.emplace_back(name, value);
        }
        tag.end = i + 1;
        at = tag.end;
        tags.push_back(std::move(tag));
    }
    return tags;
}

TEST(BuiltinAssets, SplashDocumentHasNoInlineScriptOrStyle) {
    const std::string html = as_text(read_source("desktop/assets/index.html"));
    int scripts = 0;
    for (const Tag& tag : tags_of(html)) {
        SCOPED_TRACE("<" + tag.name + ">");
        EXPECT_NE(tag.name, "style");
        for (const auto& [name, value] : tag.attributes) {
            EXPECT_NE(name, "style");
            EXPECT_NE(name.rfind("on", 0), 0u) << name;
            EXPECT_EQ(value.find("javascript:"), std::string::npos);
        }
        if (tag.name != "script") continue;
        ++scripts;
        EXPECT_EQ(tag.attributes, (decltype(tag.attributes){{"src", "splash.js"}}));
        EXPECT_EQ(html.compare(tag.end, 9, "</script>"), 0) << "the script element has a body";
    }
    EXPECT_EQ(scripts, 1);
}

}  // namespace
