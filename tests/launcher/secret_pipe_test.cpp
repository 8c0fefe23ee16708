// The secret pipe on a real keychain file: what a child started with the file actions reads.
#include "secret_pipe.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "keychain_fixture.h"

// Passed to posix_spawn so the shell inherits this process's environment.
extern char** environ;

namespace {

struct Handed {
    kc_status status;
    int read_fd;
    // `read_fd` is -1 whenever `status` is not KC_OK.
    std::string child_read;  // what a child read from its descriptor 3, up to end of file
};

// Runs secret_pipe, then a shell that copies its descriptor 3 to its output.
Handed hand_over(int32_t mode, bool interaction = false) {
    posix_spawn_file_actions_t actions;
    // The actions first send the child's standard output into `out`. secret_pipe then adds its own
    // actions to the same list, so the spawned shell finds the secret on descriptor 3.
    posix_spawn_file_actions_init(&actions);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Handed h{KC_ERROR, -1, ""};
    h.status = secret_pipe(&actions, &h.read_fd, interaction, mode);
    if (h.status == KC_OK) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("cat <&3; echo \"<eof>\""), nullptr};
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ), 0);
        // Both write ends are closed in the parent, so the read loop sees end of file once the
        // child exits instead of blocking.
        close(h.read_fd);
        close(out[1]);
        char buffer[256];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) h.child_read.append(buffer, n);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    } else {
        // No child was started, so only the write end needs closing here.
        close(out[1]);
    }
    close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return h;
}

// Two lowercase hex digits per byte, the same form the child prints.
std::string hex(const std::string& bytes) {
    std::string out(2 * bytes.size(), '\0');
    hex_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

using SecretPipe = KeychainAccount;

TEST_F(SecretPipe, RawRolesGetTheSecretAndCreateItOnce) {
    // The first raw call creates the secret and its list-version item, and reports `interaction`
    // through the process-wide flag. The child reads 64 hex digits, the hex of the stored secret,
    // followed by the shell's "<eof>" line.
    Handed first = hand_over(SECRET_RAW, true);
    ASSERT_EQ(first.status, KC_OK);
    EXPECT_GE(first.read_fd, 0);
    EXPECT_TRUE(keychain_store_user_interaction_allowed());
    EXPECT_EQ(first.child_read, hex(stored(INSTALL_SECRET)) + "<eof>\n");
    EXPECT_EQ(first.child_read.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
    // A second call without interaction clears the flag, hands out the same secret and creates no
    // second copy.
    Handed second = hand_over(SECRET_RAW);
    EXPECT_FALSE(keychain_store_user_interaction_allowed());
    EXPECT_EQ(second.child_read, first.child_read);
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
}

TEST_F(SecretPipe, TheTokenIsDerivedStableAndNeverCreatesTheSecret) {
    // A token is never made without a secret: the call answers KC_MISSING and creates neither
    // item.
    Handed missing = hand_over(SECRET_TOKEN);
    EXPECT_EQ(missing.status, KC_MISSING);
    EXPECT_EQ(missing.read_fd, -1);
    EXPECT_EQ(count(INSTALL_SECRET), 0u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);

    Handed raw = hand_over(SECRET_RAW);
    Handed token = hand_over(SECRET_TOKEN);
    ASSERT_EQ(token.status, KC_OK);
    // 64 hex digits plus "<eof>\n". The token differs from the raw secret, is the same on every
    // call, and changes once the secret is cleared and recreated.
    EXPECT_EQ(token.child_read.size(), 64u + 6u);
    EXPECT_EQ(token.child_read.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_NE(token.child_read, raw.child_read);
    EXPECT_EQ(hand_over(SECRET_TOKEN).child_read, token.child_read);

    clear();
    ASSERT_EQ(hand_over(SECRET_RAW).status, KC_OK);
    EXPECT_NE(hand_over(SECRET_TOKEN).child_read, token.child_read);
}

TEST_F(SecretPipe, ADistrustedSecretGivesNoPipe) {
    // A trusted stored secret of 31 bytes, not the 32 a raw hand-over gives out, yields KC_CHANGED
    // and no pipe in both modes.
    seed_trusted(INSTALL_SECRET, std::string(31, 's'));
    for (int32_t mode : {SECRET_RAW, SECRET_TOKEN}) {
        Handed h = hand_over(mode);
        EXPECT_EQ(h.status, KC_CHANGED);
        EXPECT_EQ(h.read_fd, -1);
    }
}

TEST_F(SecretPipe, AFailingFirstOpenIsNotedOnly) {
    // The keychain open is replaced by one that fails. secret_pipe answers KC_ERROR and keeps the
    // raw code in `last_status`.
    keychain_api.open = [](const char*, keychain** out) -> int32_t {
        *out = nullptr;
        return -25293;
    };
    Handed h = hand_over(SECRET_RAW);
    EXPECT_EQ(h.status, KC_ERROR);
    EXPECT_EQ(last_status, -25293);
    EXPECT_EQ(h.read_fd, -1);
}

}  // namespace
