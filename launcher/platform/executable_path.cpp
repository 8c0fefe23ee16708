/*
 * Reads the executable's path from the /proc/self/exe link.
 */
#include "executable_path.h"

#include <unistd.h>

int executable_path(char* buffer, size_t size) {
    if (size == 0) return -1;
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    // readlink does not terminate, and a full buffer may hide a cut-short path.
    if (length < 0 || static_cast<size_t>(length) >= size) return -1;
    buffer[length] = '\0';
    return 0;
}
