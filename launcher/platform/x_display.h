// Where the X display named by a DISPLAY value listens.
#pragma once

#include <sys/socket.h>

struct x_display {
    struct sockaddr_storage address;  // a Unix socket, or TCP at 6000 plus the display number
    socklen_t length;
    int number;  // the display number
};

// Reads a display name such as ":0", ":0.1", "unix:0", "127.0.0.1:10.0", "[::1]:0",
// "localhost:10" or "tcp/localhost:10" into *display; 0 on success, -1 when it is malformed or
// names its host by a name other than "localhost". Host names are not looked up, so that
// finding the display never waits on a resolver.
int parse_x_display(const char* name, x_display* display);
