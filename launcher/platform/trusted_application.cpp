/*
 * Finds the running program's executable by its resolved real path and, when it lies at
 * <Contents>/MacOS/<name>, reads <Contents>/Info.plist to pull out CFBundleIdentifier by plain
 * text search, not a plist parser. main_bundle_identifier chains the steps: the executable path is
 * rewritten in place into the plist path, the file is read into a heap buffer, and the identifier
 * is copied out. Each step answers 0 or -1, and only a shortage of descriptors or memory becomes
 * BUNDLE_UNREADABLE.
 */
#include "trusted_application.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "executable_path.h"
#include "regular_file.h"

namespace {

// The plist is read into a heap buffer of this size, and an identifier must appear within these
// bytes to be found.
const size_t MAX_PLIST = 64 * 1024;

int copy_text(const char* text, size_t length, char* out, size_t size) {
    // Empty text is refused, as is text that leaves no room for the terminator: a length of 5
    // needs a size of at least 6.
    if (length == 0 || length >= size) return -1;
    memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

// Turns `identity`, <Contents>/MacOS/<name>, into <Contents>/Info.plist in place (buffers of
// their own would cost a small stack dearly); -1 when it is no such path or does not fit.
int info_plist_of(char* identity, size_t size) {
    char* name = strrchr(identity, '/');
    // A path with no slash, or whose only slash is the first character, as in "/app", has no
    // parent folder that could be MacOS.
    if (!name || name == identity) return -1;
    *name = '\0';
    char* macos = strrchr(identity, '/');
    if (!macos || strcmp(macos + 1, "MacOS") != 0) return -1;
    // For "/A/Contents/MacOS/app", the name has been cut off and macos points at "/MacOS", so
    // "/Info.plist" overwrites it to give "/A/Contents/Info.plist"; room runs from there to the
    // end of the buffer.
    size_t room = size - static_cast<size_t>(macos - identity);
    int n = snprintf(macos, room, "/Info.plist");
    // snprintf answers the length it wanted to write, so n >= room means the path was cut short.
    return n < 0 || static_cast<size_t>(n) >= room ? -1 : 0;
}

bool is_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Reads at most MAX_PLIST bytes of a regular file; the length, -1, or BUNDLE_UNREADABLE when
// the system ran short. Anything else in its place (a FIFO, a device, a link) counts as no
// file, as a missing one does.
ssize_t read_small_file(const char* path, char* buffer, size_t size) {
    struct stat st;
    int fd = open_regular_file(path, O_NOFOLLOW, &st);
    // Only a shortage is told apart, with errno left as the open set it; any other failure to open
    // reads as no file.
    if (fd == -1 && is_shortage(errno)) return BUNDLE_UNREADABLE;
    if (fd < 0) return -1;
    // The length passes through unchanged, so a negative answer from the read becomes the caller's
    // result.
    ssize_t length = read_to_end(fd, buffer, size);
    close(fd);
    return length;
}

const char* find_text(const char* from, const char* end, const char* needle) {
    size_t length = strlen(needle);
    for (const char* p = from; p + length <= end; ++p)
        if (memcmp(p, needle, length) == 0) return p;
    return nullptr;
}

const char* skip_blanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
}

}  // namespace

int running_application_identity(char* out, size_t size) {
    char path[PATH_MAX];
    if (executable_path(path, sizeof path) != 0) return -1;
    // With a null buffer realpath allocates the result, which is freed below; links in the path
    // are resolved.
    char* resolved = realpath(path, nullptr);
    if (!resolved) return -1;
    int rc = copy_text(resolved, strlen(resolved), out, size);
    free(resolved);
    return rc;
}

int plist_bundle_identifier(const char* plist, size_t length, char* out, size_t size) {
    const char* end = plist + length;
    static const char key[] = "<key>CFBundleIdentifier</key>";
    const char* at = find_text(plist, end, key);
    if (!at) return -1;
    // sizeof key - 1 steps past the key without its terminator, and blanks between </key> and
    // <string> are allowed.
    const char* value = skip_blanks(at + sizeof key - 1, end);
    static const char open_tag[] = "<string>";
    // The value must be a <string> right after the key; any other element, such as <integer>,
    // gives -1.
    if (static_cast<size_t>(end - value) < sizeof open_tag - 1 ||
        memcmp(value, open_tag, sizeof open_tag - 1) != 0)
        return -1;
    value += sizeof open_tag - 1;
    const char* close_tag = find_text(value, end, "</string>");
    if (!close_tag) return -1;
    // Markup, entities and control characters are refused rather than decoded: "a&amp;b" gives -1.
    for (const char* p = value; p < close_tag; ++p)
        if (*p == '<' || *p == '&' || static_cast<unsigned char>(*p) < 0x20) return -1;
    return copy_text(value, static_cast<size_t>(close_tag - value), out, size);
}

int main_bundle_identifier(char* out, size_t size) {
    char plist_path[PATH_MAX];
    if (running_application_identity(plist_path, sizeof plist_path) != 0) return -1;
    if (info_plist_of(plist_path, sizeof plist_path) != 0) return -1;
    char* text = static_cast<char*>(malloc(MAX_PLIST));
    if (!text) return BUNDLE_UNREADABLE;
    ssize_t length = read_small_file(plist_path, text, MAX_PLIST);
    // A negative length, either -1 or BUNDLE_UNREADABLE, becomes the answer unchanged.
    int rc = length < 0 ? static_cast<int>(length)
                        : plist_bundle_identifier(text, static_cast<size_t>(length), out, size);
    free(text);
    return rc;
}
