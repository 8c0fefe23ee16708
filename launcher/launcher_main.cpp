#include "launcher_main.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "account.h"
#include "arguments.h"
#include "bundle_paths.h"
#include "child_start.h"
#include "code_seal.h"
#include "environment.h"
#include "inherited_state.h"
#include "keychain_items.h"
#include "launcher_state.h"
#include "private_folder.h"
#include "roles.h"
#include "secret_pipe.h"
#include "stack_guard.h"
#include "throttle.h"
#include "verbs.h"

namespace {

// The home folder's run/, where the seal's records (and the worker's state) are kept: made, or
// made usable again, whatever the umask. Null when it cannot be had: without the home folder
// there is nothing to keep them in yet; anything else is said, as every start then hashes
// the whole bundle. A shortage of descriptors or memory is left to the seal's check to name.
const char* record_folder(char* folder, size_t size) {
    snprintf(folder, size, "%s/run", default_home);
    int error = keep_private_folder(folder);
    if (error == 0) return folder;
    if (error != ENOENT && error != EMFILE && error != ENFILE && error != ENOMEM)
        fprintf(stderr, "Mirel: cannot keep records in %s (%s)\n", folder, strerror(error));
    return nullptr;
}

// A bundle whose seal does not verify starts nothing; the seal must cover the launcher
// itself and the script about to run. What matched before is remembered per user and bundle.
int check_seal(const bundle_paths* paths, const role_entry* role) {
    char script[1100];
    snprintf(script, sizeof script, "Resources/app/%s", role->script);
    const char* required[] = {executable_in_contents(paths), script};
    char folder[1100];
    const char* records = record_folder(folder, sizeof folder);
    char reason[1200];
    int verified = code_seal_verify(paths->contents, required, 2, records, reason, sizeof reason);
    if (verified == 0) return 0;
    if (verified == SEAL_UNCHECKED)
        fprintf(stderr, "Mirel: cannot check the application bundle at %s (%s)\n", paths->contents,
                reason);
    else if (!launcher_in_bundle(paths))
        // Not a damaged bundle but none at all, as when the launcher is run from the build.
        fprintf(stderr,
                "Mirel: %s lies outside an application bundle; the launcher runs only from a "
                "sealed bundle's Contents/MacOS folder\n",
                paths->executable);
    else
        fprintf(stderr, "Mirel: the application bundle at %s is damaged (%s)\n", paths->contents,
                reason);
    return EX_SOFTWARE;
}

// Puts the secret (or the token) on descriptor 3 for the roles that take one. 0 with
// *pass_fd telling whether it is there, or the exit status.
int hand_secret(const role_entry* role, posix_spawn_file_actions_t* actions, int* read_fd,
                bool* pass_fd) {
    *pass_fd = false;
    if (role->secret_mode == SECRET_NONE) return 0;
    bool is_open = strcmp(role->name, "open") == 0;
    kc_status status = secret_pipe(actions, read_fd, is_open, role->secret_mode);
    if (status == KC_OK) {
        *pass_fd = true;
        return 0;
    }
    if (status == KC_MISSING) {
        fprintf(stderr, "Mirel: open Mirel first: it hasn't been set up for this account yet\n");
        return EX_TEMPFAIL;
    }
    const char* word = status < KC_NOT_FOUND ? KC_STATUS[status] : KC_STATUS[KC_ERROR];
    fprintf(stderr, "Mirel: cannot use the install secret in the Keychain (%s, OSStatus %d)\n",
            word, static_cast<int>(last_status));
    if (!is_open) return EX_TEMPFAIL;
    snprintf(status_entry, sizeof status_entry, "MIREL_KEYCHAIN_STATUS=%s", word);
    return 0;
}

// Starts the role's script on the runtime and answers the exit status the launcher ends with.
int start_role(int argc, char** argv, const role_entry* role) {
    // Static, as the account's paths are: the stack may be only a few dozen kilobytes.
    static bundle_paths paths;
    if (find_bundle_paths(role->script, &paths) != 0) return EX_SOFTWARE;
    if (int refused = check_seal(&paths, role)) return refused;

    posix_spawn_file_actions_t actions;
    if (child_file_actions(&actions) != 0) return EX_OSERR;
    int read_fd = -1;
    bool pass_fd = false;
    if (int failed = hand_secret(role, &actions, &read_fd, &pass_fd)) {
        posix_spawn_file_actions_destroy(&actions);
        return failed;
    }
    char** envp = clean_env(pass_fd);
    char** child_argv = envp ? child_args(argc, argv, paths.runtime, paths.script, role) : nullptr;
    if (!child_argv || catch_forwarded_signals() != 0) {
        posix_spawn_file_actions_destroy(&actions);
        if (read_fd >= 0) close(read_fd);
        return EX_OSERR;
    }

    pid_t pid = 0;
    int error = spawn_child(paths.runtime, &actions, pass_fd, child_argv, envp, &pid);
    if (read_fd >= 0) close(read_fd);
    if (error) {
        fprintf(stderr, "Mirel: cannot start %s: %s\n", paths.runtime, strerror(error));
        return EX_SOFTWARE;
    }
    if (publish_child(pid) != 0) return EX_OSERR;

    int wait_status = 0;
    int waited = strcmp(role->name, "worker") == 0
                     ? throttled_wait(pid, &wait_status, &forwarded_signals)
                     : wait_child(pid, &wait_status);
    if (waited != 0) return EX_SOFTWARE;
    return exit_status(wait_status);
}

}  // namespace

int launcher_main(int argc, char** argv) {
    if (guard_stack_overflow() != 0 || reset_inherited_state() != 0) return EX_OSERR;
    const char* word = role_word(argc, argv);
    if (int failed = account_paths()) return failed;
    if (!mirel_home_allowed(getenv("MIREL_HOME"))) {
        fprintf(stderr,
                "Mirel: MIREL_HOME can only be ~/Library/Application Support/Mirel in this build "
                "of Mirel\n");
        return EX_CONFIG;
    }
    if (strcmp(word, "forget-secret") == 0) return forget_secret();
    if (strcmp(word, "list-version") == 0) return list_version(argc, argv);

    const role_entry* role = find_role(word);
    if (!role) {
        fprintf(stderr,
                "Mirel: unknown role '%s' (open, web, viewer, worker, cli, mcp, forget-secret)\n",
                word);
        return EX_USAGE;
    }
    if (argc >= 3 && !role->args_allowed) {
        fprintf(stderr, "Mirel: '%s' takes no arguments\n", word);
        return EX_USAGE;
    }
    return start_role(argc, argv, role);
}
