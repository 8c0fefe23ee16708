/*
 * Calls write until the view is empty, dropping what each call wrote; a zero-byte write returns
 * false instead of looping forever.
 */
#include "support/whole_write.h"

#include <unistd.h>

#include <cerrno>

namespace framework {

bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace framework
