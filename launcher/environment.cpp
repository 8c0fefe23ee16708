/*
 * Builds the child's environment afresh as a null-terminated array: fixed entries first, then
 * those of the launcher's own entries that pass a whitelist, in their order. clean_env hands the
 * process environment, or an empty list when environ is null, to clean_env_from.
 */
#include "environment.h"

#include <stdlib.h>
#include <string.h>

#include "launcher_state.h"

extern char** environ;

namespace {

// Names passed on exactly (followed by "="); every name beginning "LC_" passes too.
const char* const PASSED_NAMES[] = {
    "USER", "LOGNAME", "TMPDIR", "LANG", "__CF_USER_TEXT_ENCODING", "MIREL_HOME"};

bool passes(const char* entry) {
    // A name beginning "LC_" passes on its prefix alone, without the check for a following '='.
    if (strncmp(entry, "LC_", 3) == 0) return true;
    for (const char* name : PASSED_NAMES) {
        size_t length = strlen(name);
        if (strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
}

}  // namespace

char** clean_env_from(char* const* source, bool pass_fd) {
    size_t n = 0;
    while (source[n]) ++n;
    // calloc zeroes every slot, so the slot after the last filled one is the terminator; n + 7
    // covers five fixed entries, all n passed ones and that terminator.
    char** list = static_cast<char**>(calloc(n + 7, sizeof(char*)));
    if (!list) return nullptr;
    size_t filled = 0;
    list[filled++] = const_cast<char*>("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    list[filled++] = home_entry;
    list[filled++] = const_cast<char*>("MIREL_CHANNEL=beta");
    if (pass_fd) list[filled++] = const_cast<char*>("MIREL_SECRET_FD=3");
    if (status_entry[0]) list[filled++] = status_entry;
    for (size_t i = 0; i < n; ++i) {
        if (passes(source[i])) list[filled++] = source[i];
    }
    return list;
}

char** clean_env(bool pass_fd) {
    static char* const empty[] = {nullptr};
    return clean_env_from(environ ? environ : empty, pass_fd);
}
