// The path of the running executable, as the kernel knows it.
#pragma once

#include <stddef.h>

// Writes the path into `buffer` (NUL-terminated); -1 when it is unavailable or does not fit.
int executable_path(char* buffer, size_t size);
