#include "secret_pipe.h"

// Interim: no keychain yet, so every secret role meets a keychain that fails.
kc_status secret_pipe(posix_spawn_file_actions_t*, int*, bool, int32_t) {
    return KC_ERROR;
}
