#include "web_view/platform_fonts.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/regular_file.h"
#include "support/whole_write.h"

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

// Only this account can change what it holds: it is this account's, and no one else may write
// to it.
bool only_this_account_writes(const struct stat& status) {
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// No other account can move an entry of this account's out of the folder, or put one of its
// own in that entry's place: the folder is this account's or the system's, and others who may
// write to it may only remove or rename their own entries.
bool keeps_others_from_entries(const struct stat& status) {
    if (status.st_uid != geteuid() && status.st_uid != 0) return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// The folder `directory`, made private when missing, open when no other account can change
// what it holds nor put another folder in its place; -1 otherwise. Whatever is done in it is
// done through this descriptor, so the folder checked is the one written into.
int open_private_folder(const std::string& directory) {
    std::unique_ptr<gchar, decltype(&g_free)> parent(g_path_get_dirname(directory.c_str()), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> name(g_path_get_basename(directory.c_str()), g_free);
    if (g_mkdir_with_parents(parent.get(), 0700) != 0) return -1;
    int parent_fd = open(parent.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return -1;
    struct stat status {};
    int fd = -1;
    if (fstat(parent_fd, &status) == 0 && keeps_others_from_entries(status) &&
        (mkdirat(parent_fd, name.get(), 0700) == 0 || errno == EEXIST))
        fd = openat(parent_fd, name.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(parent_fd);
    if (fd >= 0 && (fstat(fd, &status) != 0 || !only_this_account_writes(status))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// `name` in `folder` is a file of this account's that holds `content` and nothing else.
bool holds_exactly(int folder, const std::string& name, const std::string& content) {
    struct stat status {};
    std::optional<std::string> held =
        read_small_regular_file_at(folder, name.c_str(), O_NOFOLLOW, content.size(), &status);
    return held && *held == content && only_this_account_writes(status);
}

// A file of our own, new in `folder` (never an existing file or a link), readable and
// writable by this account alone; its name in `name`. -1 when none can be made.
int create_new_file(int folder, std::string& name) {
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".fonts-";
        for (int i = 0; i < 8; ++i)
            name += kLetters[g_random_int_range(0, static_cast<gint32>(sizeof kLetters - 1))];
        int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Puts `content` at `name` in `folder` whole or not at all: a new file of our own beside it
// renamed over whatever was there.
bool replace_file(int folder, const std::string& name, const std::string& content) {
    std::string temporary;
    int fd = create_new_file(folder, temporary);
    if (fd < 0) return false;
    bool written = write_whole(fd, content);
    if (close(fd) != 0) written = false;
    if (written && renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) return true;
    unlinkat(folder, temporary.c_str(), 0);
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
    std::string name = "fonts-" + std::string(digest.get(), 16) + ".conf";

    int folder = open_private_folder(directory);
    if (folder < 0) return false;
    // Anything else at that name (another content, what a crash left, another account's file)
    // is replaced whole.
    bool ready = holds_exactly(folder, name, content) || replace_file(folder, name, content);
    close(folder);
    if (!ready) return false;
    std::string path = directory + "/" + name;
    return setenv("FONTCONFIG_FILE", path.c_str(), 1) == 0;
}

}  // namespace framework
