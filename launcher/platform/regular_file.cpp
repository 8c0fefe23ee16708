#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int open_regular_file(const char* path, int extra_flags, struct stat* st) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the type is then
    // read from the descriptor, so what was checked is what gets read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        return NOT_REGULAR_FILE;
    }
    return fd;
}

ssize_t read_to_end(int fd, char* buffer, size_t size) {
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return static_cast<ssize_t>(total);
        total += static_cast<size_t>(n);
    }
    return -1;
}
