/*
 * Locates the running executable, resolves its links, and derives the bundle's Contents folder,
 * runtime path and script path from it. The other two functions only read the filled struct, so
 * find_bundle_paths must succeed first.
 */
#include "bundle_paths.h"

#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executable_path.h"

namespace {

bool copy_fits(char* buffer, size_t size, const char* text) {
    int length = snprintf(buffer, size, "%s", text);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool format_fits(char* buffer, size_t size, const char* format, const char* contents,
                 const char* tail) {
    int length = snprintf(buffer, size, format, contents, tail);
    return length >= 0 && static_cast<size_t>(length) < size;
}

}  // namespace

int find_bundle_paths(const char* script, bundle_paths* paths) {
    char reported[1024];
    if (executable_path(reported, sizeof reported) != 0) return -1;
    static_assert(sizeof paths->executable >= PATH_MAX);
    // Resolving symbolic links makes the bundle the one the real file sits in; the static_assert
    // guarantees the PATH_MAX bytes realpath may write.
    if (!realpath(reported, paths->executable)) return -1;
    char scratch[sizeof paths->executable];
    // dirname may change its argument, so it works on a copy; e.g. "/A/Contents/MacOS/Mirel"
    // becomes "/A/Contents/MacOS", then "/A/Contents".
    memcpy(scratch, paths->executable, sizeof scratch);
    const char* contents = dirname(dirname(scratch));
    if (!copy_fits(paths->contents, sizeof paths->contents, contents) ||
        !format_fits(paths->runtime, sizeof paths->runtime, "%s/Resources/runtime/bin/%s",
                     paths->contents, "python3.14") ||
        !format_fits(paths->script, sizeof paths->script, "%s/Resources/app/%s", paths->contents,
                     script)) {
        return -1;
    }
    return 0;
}

const char* executable_in_contents(const bundle_paths* paths) {
    size_t length = strlen(paths->contents);
    if (length == 1) return paths->executable + 1;  // Contents is "/"
    // Skips the Contents path and its slash: with contents "/A/Contents" (11 bytes),
    // "/A/Contents/MacOS/Mirel" gives "MacOS/Mirel".
    return paths->executable + length + 1;
}

bool launcher_in_bundle(const bundle_paths* paths) {
    const char* last_slash = strrchr(paths->contents, '/');
    return last_slash && strcmp(last_slash + 1, "Contents") == 0 &&
           strncmp(executable_in_contents(paths), "MacOS/", 6) == 0;
}
