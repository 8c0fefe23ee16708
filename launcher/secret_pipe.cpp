#include "secret_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include "crypto.h"
#include "launcher_state.h"
#include "secret_residue.h"

namespace {

// Domain separation for the token the mcp role gets instead of the secret. Changing it changes
// every token.
const char MCP_TOKEN_LABEL[] = "mirel mcp token v1";
static_assert(sizeof MCP_TOKEN_LABEL - 1 == 18, "the label is 18 bytes");

enum { TEXT_LENGTH = 2 * SECRET_SIZE };

// The first open only records a failing status; the item calls open and report on their own.
void note_keychain_status(void) {
    keychain* kc = nullptr;
    int32_t s = keychain_api.open(login_keychain, &kc);
    if (s != 0) last_status = s;
    if (kc) keychain_api.release(kc);
}

// The secret text for `secret_mode` into `text`; the key material is wiped on every path.
kc_status secret_text(int32_t secret_mode, char text[TEXT_LENGTH + 1]) {
    unsigned char secret[SECRET_SIZE];
    unsigned char token[HMAC_SHA256_SIZE];
    kc_status s;
    if (secret_mode == SECRET_TOKEN) {
        // The token is only ever derived: a missing secret is never created here.
        s = secret_raw(secret, false);
        if (s == KC_OK && hmac_sha256(secret, sizeof secret, MCP_TOKEN_LABEL,
                                      sizeof MCP_TOKEN_LABEL - 1, token) != 0)
            s = kc_crypto_failure();
        if (s == KC_OK) hex_encode(token, sizeof token, text);
    } else {
        s = secret_raw(secret, true);
        if (s == KC_OK) hex_encode(secret, sizeof secret, text);
    }
    wipe(secret, sizeof secret);
    wipe(token, sizeof token);
    return s;
}

}  // namespace

kc_status secret_pipe(posix_spawn_file_actions_t* actions, int* read_fd, bool interaction,
                      int32_t secret_mode) {
    keychain_api.set_user_interaction_allowed(interaction);
    note_keychain_status();
    char text[TEXT_LENGTH + 1];
    kc_status s = secret_text(secret_mode, text);
    wipe_secret_residue();
    if (s != KC_OK) {
        wipe(text, sizeof text);
        return s;
    }
    int fds[2];
    // Close-on-exec until the spawn's dup2 makes the read end descriptor 3 of the child alone.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        wipe(text, sizeof text);
        return KC_ERROR;
    }
    ssize_t written = write(fds[1], text, TEXT_LENGTH);
    wipe(text, sizeof text);
    close(fds[1]);
    if (written != TEXT_LENGTH) {
        close(fds[0]);
        return KC_ERROR;
    }
    posix_spawn_file_actions_adddup2(actions, fds[0], 3);
    *read_fd = fds[0];
    return KC_OK;
}
