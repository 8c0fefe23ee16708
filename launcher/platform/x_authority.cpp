/*
 * Looks up the MIT-MAGIC-COOKIE-1 for a display by scanning the X authority file entry by entry.
 * key_for first turns the peer address and display number into what an entry must name: the peer's
 * own address bytes, or this host's name for Unix sockets and loopback. Each entry is a two-byte
 * big-endian family followed by four counted fields (address, display number as text,
 * authorization name, data), read in that order by read_field. The scan stops at the first entry
 * that matches on address, display and name, or at the first entry that cannot be read whole, and
 * the file is closed on every path after it opens.
 */
#include "x_authority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regular_file.h"

// Address families of authority entries.
#define FAMILY_INTERNET 0
#define FAMILY_INTERNET6 6
#define FAMILY_LOCAL 256
// An entry of this family matches any address in the loop below.
#define FAMILY_WILD 65535

// The address an entry must name: a family and its bytes.
struct entry_key {
    int family;
    unsigned char address[256];
    size_t address_length;
    // The display number as decimal text, because entries store it that way; at most five digits,
    // since parse_number caps it at 59535.
    char number[16];
};

// An entry's counted field: big-endian length, then the bytes, kept when they fit `size`.
static bool read_field(FILE* file, unsigned char* into, size_t size, size_t* length) {
    unsigned char counted[2];
    if (fread(counted, 1, 2, file) != 2) return false;
    *length = static_cast<size_t>(counted[0]) << 8 | counted[1];
    // A field too long for its buffer is skipped with fseek so the next field stays in step; its
    // reported length then exceeds every length it is compared against, so it never matches.
    if (*length <= size) return fread(into, 1, *length, file) == *length;
    return fseek(file, static_cast<long>(*length), SEEK_CUR) == 0;
}

// What the entries are matched against, as X clients do: the loopback address and Unix
// sockets count as this host, known by its name.
static bool key_for(const struct sockaddr* peer, int number, entry_key* key) {
    // The family stays local unless the peer is an IPv4 or IPv6 address other than loopback.
    key->family = FAMILY_LOCAL;
    if (peer->sa_family == AF_INET) {
        const in_addr* address = &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr;
        if (address->s_addr != htonl(INADDR_LOOPBACK)) {
            key->family = FAMILY_INTERNET;
            memcpy(key->address, address, sizeof *address);
            key->address_length = sizeof *address;
        }
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr* address = &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        if (!IN6_IS_ADDR_LOOPBACK(address)) {
            key->family = FAMILY_INTERNET6;
            memcpy(key->address, address, sizeof *address);
            key->address_length = sizeof *address;
        }
    } else if (peer->sa_family != AF_UNIX) {
        // Other socket families have no key, so find_x_cookie answers 0 without opening the file.
        return false;
    }
    if (key->family == FAMILY_LOCAL) {
        if (gethostname(reinterpret_cast<char*>(key->address), sizeof key->address) != 0) {
            return false;
        }
        // gethostname may leave a cut-off name without a terminator, so the last byte is forced to
        // one.
        key->address[sizeof key->address - 1] = '\0';
        key->address_length = strlen(reinterpret_cast<char*>(key->address));
    }
    snprintf(key->number, sizeof key->number, "%d", number);
    return true;
}

// Opens the authority file without waiting: a FIFO in its place must not hold up the caller.
static FILE* open_authority() {
    char path[1024];
    const char* named = getenv("XAUTHORITY");
    const char* home = getenv("HOME");
    // An empty XAUTHORITY counts as unset and falls back to HOME.
    if (named != nullptr && named[0] != '\0') {
        // A path that would be cut short is refused rather than opened under a shortened name.
        if (snprintf(path, sizeof path, "%s", named) >= static_cast<int>(sizeof path))
            return nullptr;
    } else if (home == nullptr || snprintf(path, sizeof path, "%s/.Xauthority", home) >=
                                      static_cast<int>(sizeof path)) {
        return nullptr;
    }
    struct stat status;
    int fd = open_regular_file(path, 0, &status);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    // When fdopen fails the descriptor is still ours to close; on success fclose below closes it.
    if (file == nullptr) close(fd);
    return file;
}

size_t find_x_cookie(const struct sockaddr* peer, int number, unsigned char* cookie) {
    entry_key key = {};
    if (!key_for(peer, number, &key)) return 0;
    FILE* file = open_authority();
    if (file == nullptr) return 0;
    size_t found = 0;
    unsigned char family[2];
    unsigned char address[256];
    unsigned char display[16];
    unsigned char name[32];
    unsigned char data[X_COOKIE_MAX];
    size_t address_length, display_length, name_length, data_length;
    // A short read anywhere in an entry, as at the end of the file or in a truncated last entry,
    // ends the scan with what has been found.
    while (found == 0 && fread(family, 1, 2, file) == 2 &&
           read_field(file, address, sizeof address, &address_length) &&
           read_field(file, display, sizeof display, &display_length) &&
           read_field(file, name, sizeof name, &name_length) &&
           read_field(file, data, sizeof data, &data_length)) {
        int entry_family = family[0] << 8 | family[1];
        bool same_address = entry_family == FAMILY_WILD ||
                            (entry_family == key.family && address_length == key.address_length &&
                             memcmp(address, key.address, address_length) == 0);
        // An entry with an empty display field matches every display number.
        bool same_display =
            display_length == 0 || (display_length == strlen(key.number) &&
                                    memcmp(display, key.number, display_length) == 0);
        bool is_cookie = name_length == strlen(X_COOKIE_NAME) &&
                         memcmp(name, X_COOKIE_NAME, name_length) == 0 && data_length > 0 &&
                         data_length <= X_COOKIE_MAX;
        if (same_address && same_display && is_cookie) {
            memcpy(cookie, data, data_length);
            found = data_length;
        }
    }
    fclose(file);
    return found;
}
