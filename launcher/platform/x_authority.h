// The X authorization cookie for a connection, from the user's authority file.
#pragma once

#include <stddef.h>
#include <sys/socket.h>

#define X_COOKIE_NAME "MIT-MAGIC-COOKIE-1"
#define X_COOKIE_MAX 64

// Finds the MIT-MAGIC-COOKIE-1 entry of the authority file (XAUTHORITY, else ~/.Xauthority
// from HOME) for display `number` reached at `peer` (the connected socket's peer address) and
// copies its data into `cookie` (X_COOKIE_MAX bytes); answers its length, 0 when there is none.
// Entries are matched as X clients match them: by this host's name for a Unix socket or the
// loopback address, by the peer's address otherwise, or by a wildcard entry.
size_t find_x_cookie(const struct sockaddr* peer, int number, unsigned char* cookie);
