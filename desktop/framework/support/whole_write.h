// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace framework {

// Writes every byte of `bytes` to `fd`, going on after a signal interrupts a write. False when
// a write fails or makes no progress; some of the bytes may have been written by then.
bool write_whole(int fd, std::string_view bytes);

}  // namespace framework
