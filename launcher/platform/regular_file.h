// Opening a file that must be a regular file, without ever blocking on what is there instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

enum { NOT_REGULAR_FILE = -2 };

// Opens `path` read-only with O_NONBLOCK, O_NOCTTY and O_CLOEXEC (plus `extra_flags`, e.g.
// O_NOFOLLOW) and fills `st` from the open descriptor. Answers the descriptor; -1 with errno
// set when it cannot be opened; NOT_REGULAR_FILE (nothing left open) for a FIFO, device,
// socket or folder.
int open_regular_file(const char* path, int extra_flags, struct stat* st);

// Reads `fd` to its end into `buffer`; the number of bytes, or -1 when reading fails or the
// file fills the whole buffer (it may hold more than was read).
ssize_t read_to_end(int fd, char* buffer, size_t size);
