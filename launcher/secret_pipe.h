// Hands the child its install secret, or the token derived from it, on descriptor 3.
#pragma once

#include <spawn.h>
#include <stdint.h>

#include "keychain_items.h"

enum : int32_t { SECRET_NONE = 0, SECRET_RAW = 1, SECRET_TOKEN = 2 };

// On KC_OK the pipe's read end is stored in *read_fd and its duplication onto
// descriptor 3 has been added to `actions`; *read_fd is left alone otherwise.
kc_status secret_pipe(posix_spawn_file_actions_t* actions, int* read_fd, bool interaction,
                      int32_t secret_mode);
