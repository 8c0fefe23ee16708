// Reading a file that must be a small regular file, without ever blocking on, or being flooded
// by, what may be there instead: a FIFO, a device, a link to one, or a huge file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace framework {

// The whole content of the regular file at `path` (links followed) when it holds at most
// `max_bytes`; nothing when it is missing, cannot be opened or read, is anything but a regular
// file, or is longer. Opening never waits, and at most `max_bytes` + 1 bytes are read.
std::optional<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes);

// The same for `name` in the folder open at `folder`, opened with `extra_flags` besides
// (O_NOFOLLOW: a link there is no regular file). Fills `status` from the open file when it is
// read.
std::optional<std::string> read_small_regular_file_at(int folder, const char* name, int extra_flags,
                                                      std::size_t max_bytes, struct stat* status);

}  // namespace framework
