// Build-time tool: writes the C++ source that embeds the splash page and the default window
// icon into the program.
//
//   embed_assets <output.cpp> <assets folder> <icon.png>
//
// Each page file is stored brotli-compressed (quality 11) with its original size, in the
// table order below. The script hash source for the pages' content security policy is the
// SHA-256 of the exact bytes of splash.js, so it always matches the script that is built in.
// The icon is decoded here, so the program carries raw RGBA pixels and decodes nothing at
// run time.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One embedded file: its key in the generated table, its name inside the assets folder, and the
// brotli mode that tunes the encoder for text or for opaque bytes such as the PNG.
struct PageFile {
    const char* key;
    const char* file;
    BrotliEncoderMode mode;
};

// Table order: the icon first, then the document, its script and its style sheet.
constexpr PageFile kPageFiles[] = {
    {"/mirel-icon.png", "mirel-icon.png", BROTLI_MODE_GENERIC},
    {"/index.html", "index.html", BROTLI_MODE_TEXT},
    {"/splash.js", "splash.js", BROTLI_MODE_TEXT},
    {"/splash.css", "splash.css", BROTLI_MODE_TEXT},
};
// Must equal one PageFile::file, since main picks the script it hashes by comparing names.
constexpr const char* kHashedScript = "splash.js";
// Its generated page_hashes entry carries an empty hash list.
constexpr const char* kHtmlPage = "/index.html";
// decode_icon refuses any other size and write_source writes this side as both width and height,
// so the pixel array is 512 × 512 × 4 = 1,048,576 bytes.
constexpr unsigned kIconSide = 512;

void fail(const std::string& message) {
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
}

// nullopt when the file cannot be opened or a hard read error occurs; reaching the end is not a
// failure, and an empty file gives an empty vector.
std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// One-call compression at maximum quality (11) with the default window. The buffer starts at the
// library's worst-case bound, which is zero when the input is too large; `size` goes in as that
// capacity and comes back as the bytes written, and the buffer is trimmed to it.
std::optional<Bytes> compress(const Bytes& input, BrotliEncoderMode mode) {
    size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) return std::nullopt;
    Bytes output(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, input.size(),
                               input.data(), &size, output.data()))
        return std::nullopt;
    output.resize(size);
    return output;
}

// "'sha256-" + standard base64 of the digest + "'".
std::optional<std::string> script_hash_source(const Bytes& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(script.data(), script.size(), digest, &digest_size, EVP_sha256(), nullptr))
        return std::nullopt;
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a NUL, so this fits
    // the largest digest; a 32-byte SHA-256 digest gives 44 characters, padding included.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    if (length <= 0) return std::nullopt;
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(length)) +
           "'";
}

// Reads the header first, so a wrong size is refused before any pixels are decoded. Setting format
// to RGBA makes libpng convert any colour type, PNG_IMAGE_SIZE then gives width × height × 4, and
// row stride 0 packs the rows with no gap.
std::optional<Bytes> decode_icon(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        fail(path.string() + ": " + image.message);
        return std::nullopt;
    }
    if (image.width != kIconSide || image.height != kIconSide) {
        png_image_free(&image);
        fail(path.string() + ": the icon must be 512 x 512 pixels");
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        fail(path.string() + ": " + image.message);
        return std::nullopt;
    }
    return pixels;
}

// Decimal byte values, 24 per row, each followed by a comma: 50 bytes give rows of 24, 24 and 2.
void write_array(std::ofstream& out, const char* name, const Bytes& bytes) {
    out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n};\n\n";
}

// compressed[i] and original_sizes[i] belong to kPageFiles[i]: main pushes them in table order and
// write_source pairs them with kPageFiles by index.
struct Embedded {
    std::vector<Bytes> compressed;
    std::vector<size_t> original_sizes;
    std::string hash_source;
    Bytes icon;
};

bool write_source(const std::filesystem::path& output, const Embedded& data) {
    // The source goes to a sibling file and is renamed over the output only once fully written and
    // closed, so a failed write never replaces an existing output with a partial one.
    const std::filesystem::path partial = output.string() + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << "// Generated at build time by embed_assets from desktop/assets and icons/icon.png.\n"
           "#include <cstdint>\n#include <string_view>\n\n#include \"assets/builtin_assets.h\"\n\n"
           "namespace builtin {\nnamespace {\n\n";
    for (size_t i = 0; i < data.compressed.size(); ++i) {
        write_array(out, ("file" + std::to_string(i)).c_str(), data.compressed[i]);
    }
    write_array(out, "icon_pixels", data.icon);
    out << "constexpr framework::EmbeddedAsset files[] = {\n";
    for (size_t i = 0; i < data.compressed.size(); ++i) {
        out << "    {\"" << kPageFiles[i].key << "\", file" << i << ", " << data.original_sizes[i]
            << "},\n";
    }
    out << "};\n\n"
        << "constexpr std::string_view global_hashes[] = {\"" << data.hash_source << "\"};\n\n"
        << "constexpr framework::PageHashes page_hashes[] = {{\"" << kHtmlPage << "\", {}}};\n\n"
        << "}  // namespace\n\n"
        << "constinit const framework::EmbeddedAssets assets{files, global_hashes, page_hashes};\n"
        << "constinit const framework::RgbaImage default_window_icon{" << kIconSide << ", "
        << kIconSide << ", icon_pixels};\n\n}  // namespace builtin\n";
    out.close();
    // Checked after close so that a failed open or a failed final flush is caught as well.
    if (!out) {
        fail("cannot write " + partial.string());
        return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, output, error);
    if (error) {
        fail("cannot replace " + output.string() + ": " + error.message());
        return false;
    }
    return true;
}

}  // namespace

// Exits 2 on a wrong argument count and 1 on the first file that cannot be read, compressed,
// hashed or decoded, or when the source cannot be written; the output is touched only after every
// input has succeeded.
int main(int argc, char** argv) {
    if (argc != 4) {
        fail("usage: embed_assets <output.cpp> <assets folder> <icon.png>");
        return 2;
    }
    const std::filesystem::path output = argv[1], folder = argv[2], icon = argv[3];
    Embedded data;
    for (const PageFile& page : kPageFiles) {
        std::optional<Bytes> bytes = read_file(folder / page.file);
        if (!bytes) {
            fail("cannot read " + (folder / page.file).string());
            return 1;
        }
        std::optional<Bytes> compressed = compress(*bytes, page.mode);
        if (!compressed) {
            fail("cannot compress " + (folder / page.file).string());
            return 1;
        }
        if (page.file == std::string_view(kHashedScript)) {
            // The hash covers the uncompressed bytes, not the stored brotli stream.
            std::optional<std::string> source = script_hash_source(*bytes);
            if (!source) {
                fail("cannot hash " + (folder / page.file).string());
                return 1;
            }
            data.hash_source = *source;
        }
        data.compressed.push_back(std::move(*compressed));
        data.original_sizes.push_back(bytes->size());
    }
    std::optional<Bytes> pixels = decode_icon(icon);
    if (!pixels) return 1;
    data.icon = std::move(*pixels);
    return write_source(output, data) ? 0 : 1;
}
