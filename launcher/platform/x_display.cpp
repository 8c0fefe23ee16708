/*
 * Reads a DISPLAY value into a socket address without any name lookup. parse_x_display splits off
 * an optional "protocol/" prefix and takes the text after the last colon as the display number,
 * which parse_number checks along with an optional screen number. An empty or "unix" host goes to
 * unix_address, which fills in the socket path under /tmp/.X11-unix; any other host goes to
 * tcp_address, which takes only numeric addresses or "localhost", at port 6000 plus the display
 * number.
 */
#include "x_display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>

#define X_TCP_PORT 6000
#define X_UNIX_SOCKET "/tmp/.X11-unix/X%d"

// The display number and an optional screen number: digits, then "." and digits or nothing.
static int parse_number(const char* text, int* number) {
    if (*text < '0' || *text > '9') return -1;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        // The cap keeps 6000 plus the number a valid port: display 59535 gives 65535, while 59536
        // is refused, and a long run of digits cannot overflow.
        if (value > 65535 - X_TCP_PORT) return -1;
    }
    // The screen number is checked for digits but not kept.
    if (*text == '.') {
        text++;
        if (*text < '0' || *text > '9') return -1;
        while (*text >= '0' && *text <= '9') text++;
    }
    // Trailing text is refused, so ":0x" and ":0." give -1.
    if (*text != '\0') return -1;
    *number = static_cast<int>(value);
    return 0;
}

static int unix_address(x_display* display) {
    struct sockaddr_un* address = reinterpret_cast<struct sockaddr_un*>(&display->address);
    address->sun_family = AF_UNIX;
    int length =
        snprintf(address->sun_path, sizeof address->sun_path, X_UNIX_SOCKET, display->number);
    if (length < 0 || static_cast<size_t>(length) >= sizeof address->sun_path) return -1;
    // The length counts the family field, the path and its terminator: "/tmp/.X11-unix/X0" has 17
    // characters, giving sizeof(sa_family_t) + 18.
    display->length = static_cast<socklen_t>(sizeof(sa_family_t) + static_cast<size_t>(length) + 1);
    return 0;
}

// A numeric IPv4 or IPv6 address, or "localhost" as the IPv4 loopback address.
static int tcp_address(const char* host, x_display* display) {
    in_port_t port = htons(static_cast<in_port_t>(X_TCP_PORT + display->number));
    struct sockaddr_in* v4 = reinterpret_cast<struct sockaddr_in*>(&display->address);
    // Only this one name is mapped; any other name fails both inet_pton calls, so the display is
    // refused without a lookup.
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = port;
        display->length = sizeof *v4;
        return 0;
    }
    struct sockaddr_in6* v6 = reinterpret_cast<struct sockaddr_in6*>(&display->address);
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        display->length = sizeof *v6;
        return 0;
    }
    return -1;
}

int parse_x_display(const char* name, x_display* display) {
    // Zeroing leaves the unused parts of the address, such as sin_zero or the IPv6 scope, at zero
    // and also clears *display on failure.
    memset(display, 0, sizeof *display);
    if (name == nullptr) return -1;
    char protocol[8] = "";
    const char* slash = strchr(name, '/');
    if (slash != nullptr) {
        size_t length = static_cast<size_t>(slash - name);
        // The protocol may be at most 7 characters; longer prefixes are refused.
        if (length >= sizeof protocol) return -1;
        memcpy(protocol, name, length);
        protocol[length] = '\0';
        name = slash + 1;
    }
    // The last colon is taken, so "[::1]:0" splits before "0" despite the colons inside the
    // address.
    const char* colon = strrchr(name, ':');
    if (colon == nullptr || parse_number(colon + 1, &display->number) != 0) return -1;
    char host[64];
    size_t host_length = static_cast<size_t>(colon - name);
    // "[::1]:0" holds an IPv6 address in brackets.
    if (host_length >= 2 && name[0] == '[' && name[host_length - 1] == ']') {
        name++;
        host_length -= 2;
    }
    if (host_length >= sizeof host) return -1;
    memcpy(host, name, host_length);
    host[host_length] = '\0';
    bool local = host[0] == '\0' || strcmp(host, "unix") == 0;
    // A "unix/" prefix with any host other than an empty one or "unix" gives -1.
    if (strcmp(protocol, "unix") == 0 || (protocol[0] == '\0' && local)) {
        return local ? unix_address(display) : -1;
    }
    if (protocol[0] != '\0' && strcmp(protocol, "tcp") != 0 && strcmp(protocol, "inet") != 0 &&
        strcmp(protocol, "inet6") != 0) {
        return -1;
    }
    return tcp_address(local ? "localhost" : host, display);
}
