/*
 * Reads the real user's home folder from the password database and writes the three account paths
 * into the shared launcher buffers; mirel_home_allowed then compares against default_home, so
 * account_paths must succeed before it is used.
 */
#include "account.h"

#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "launcher_state.h"

namespace {

bool format_fits(char* buffer, size_t size, const char* format, const char* home) {
    int length = snprintf(buffer, size, format, home);
    // snprintf answers the length the full text would have had, so a result equal to or above
    // `size` means the text was cut and counts as not fitting.
    return length >= 0 && static_cast<size_t>(length) < size;
}

}  // namespace

int account_paths(void) {
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir) return EX_OSERR;
    const char* home = entry->pw_dir;
    if (!format_fits(home_entry, sizeof home_entry, "HOME=%s", home) ||
        !format_fits(default_home, sizeof default_home, "%s/Library/Application Support/Mirel",
                     home) ||
        !format_fits(login_keychain, sizeof login_keychain,
                     "%s/Library/Keychains/login.keychain-db", home)) {
        return EX_OSERR;
    }
    return 0;
}

bool mirel_home_allowed(const char* value) {
    if (!value || !value[0]) return true;
    size_t length = strlen(value);
    while (length > 1 && value[length - 1] == '/') --length;
    // Trailing slashes are dropped but one byte always stays, so "/" alone is compared as "/" and
    // never as empty.
    return length == strlen(default_home) && memcmp(value, default_home, length) == 0;
}
