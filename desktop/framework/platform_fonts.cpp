#include "platform_fonts.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "whole_write.h"

namespace framework {

namespace {

// The names under which pages ask for the platform's interface font.
constexpr const char* kPlatformFontNames[] = {"-apple-system", "BlinkMacSystemFont"};

// The configuration in force, as fontconfig finds it with no FONTCONFIG_FILE: a relative name
// is looked up in its configuration folders.
constexpr const char* kDefaultConfiguration = "fonts.conf";

std::string xml_text(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// A file name can hold bytes that no XML document can carry.
bool fits_in_xml(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Puts `content` at `path` whole or not at all: a fresh temporary file beside it (never an
// existing file or a link) renamed over it.
bool replace_file(const std::string& directory, const std::string& path,
                  const std::string& content) {
    std::string temporary = directory + "/.fonts-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write_whole(fd, content);
    if (close(fd) != 0) written = false;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace

std::string platform_fonts_config(const std::string& included) {
    std::string config =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n"
        // A configuration that cannot be read fails this one whole, so that fontconfig falls
        // back to its built-in one as it does when its own is missing, rather than knowing no
        // fonts at all.
        "  <include>" +
        xml_text(included) + "</include>\n";
    // After matching, the font found for the name carries that name first: the engine takes a
    // font only when its family is the one it asked for.
    for (const char* name : kPlatformFontNames) {
        config += std::string("  <match target=\"font\">\n") +
                  "    <test target=\"pattern\" name=\"family\" qual=\"first\"><string>" + name +
                  "</string></test>\n" + "    <edit name=\"family\" mode=\"prepend\"><string>" +
                  name + "</string></edit>\n" + "  </match>\n";
    }
    return config + "</fontconfig>\n";
}

bool answer_platform_font_names(const std::string& directory) {
    const char* given = std::getenv("FONTCONFIG_FILE");
    std::string included = given && *given ? given : kDefaultConfiguration;
    // Already ours: a process started by one that had it set.
    if (included.compare(0, directory.size() + 1, directory + "/") == 0) return true;
    if (!fits_in_xml(included)) return false;

    std::string content = platform_fonts_config(included);
    std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, content.c_str(),
                                      static_cast<gssize>(content.size())),
        g_free);
    // Named by its content, a file is never rewritten with other content: a process that
    // includes another configuration writes a file of its own.
    std::string path = directory + "/fonts-" + std::string(digest.get(), 16) + ".conf";

    struct stat status {};
    bool present = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                   static_cast<std::size_t>(status.st_size) == content.size();
    if (!present) {
        if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) return false;
        if (!replace_file(directory, path, content)) return false;
    }
    return setenv("FONTCONFIG_FILE", path.c_str(), 1) == 0;
}

}  // namespace framework
