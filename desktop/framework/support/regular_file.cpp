#include "support/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace framework {

namespace {

std::optional<std::string> read_at_most(int fd, std::size_t max_bytes, struct stat* status) {
    if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) return std::nullopt;
    if (status->st_size < 0 || static_cast<std::size_t>(status->st_size) > max_bytes)
        return std::nullopt;
    // The size may change meanwhile: one byte more than allowed tells a file that grew.
    std::string content(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t count = read(fd, content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > max_bytes) return std::nullopt;
    content.resize(filled);
    return content;
}

}  // namespace

std::optional<std::string> read_small_regular_file_at(int folder, const char* name, int extra_flags,
                                                      std::size_t max_bytes, struct stat* status) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. O_NOCTTY: a terminal
    // device must not become the controlling terminal.
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content = read_at_most(fd, max_bytes, status);
    if (close(fd) != 0) return std::nullopt;
    return content;
}

std::optional<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes) {
    struct stat status {};
    return read_small_regular_file_at(AT_FDCWD, path.c_str(), 0, max_bytes, &status);
}

}  // namespace framework
