/*
 * Spawns the single child and forwards termination signals to it through the shared `child` id.
 * The needed order is catch_forwarded_signals, child_file_actions, spawn_child, publish_child,
 * wait_child, then exit_status on the wait status.
 */
#include "child_start.h"

#include <errno.h>
#include <sys/wait.h>
#include <sysexits.h>

#include "inherited_state.h"
#include "launcher_state.h"

sigset_t forwarded_signals;

void forward(int signal_number) {
    pid_t pid = child;
    if (pid < 1) return;
    // kill can change errno; restoring it leaves the interrupted code's errno as it was.
    int saved = errno;
    // SIGCONT first lets a stopped child resume and act on the signal that follows.
    kill(pid, SIGCONT);
    kill(pid, signal_number);
    errno = saved;
}

int child_file_actions(posix_spawn_file_actions_t* actions) {
    int error = posix_spawn_file_actions_init(actions);
    if (error) return error;
    // A dup2 of a descriptor onto itself clears its close-on-exec flag in the child.
    for (int fd = 0; fd <= 2 && !error; ++fd) {
        error = posix_spawn_file_actions_adddup2(actions, fd, fd);
    }
    if (error) posix_spawn_file_actions_destroy(actions);
    return error;
}

int catch_forwarded_signals(void) {
    // Blocking before the handlers exist keeps an early signal pending, where `forward` with no
    // child set would drop it.
    if (sigemptyset(&forwarded_signals) != 0 || sigaddset(&forwarded_signals, SIGHUP) != 0 ||
        sigaddset(&forwarded_signals, SIGINT) != 0 || sigaddset(&forwarded_signals, SIGTERM) != 0 ||
        sigprocmask(SIG_BLOCK, &forwarded_signals, nullptr) != 0) {
        return -1;
    }
    static const int caught[] = {SIGTERM, SIGINT, SIGHUP};
    for (int signal_number : caught) {
        // sa_flags stays zero, so there is no automatic restart; wait_child retries waitid on
        // EINTR.
        struct sigaction action = {};
        action.sa_handler = forward;
        if (sigemptyset(&action.sa_mask) != 0 || sigaction(signal_number, &action, nullptr) != 0) {
            return -1;
        }
    }
    return 0;
}

namespace {

int child_attributes(posix_spawnattr_t* attributes) {
    int error = posix_spawnattr_init(attributes);
    if (error) return error;
    sigset_t empty;
    sigemptyset(&empty);
    // The child must not inherit the launcher's mask, which still blocks forwarded_signals at
    // spawn time.
    error = posix_spawnattr_setsigmask(attributes, &empty);
    sigset_t defaults;
    if (!error && sigorset(&defaults, &forwarded_signals, &signals_restored_for_child) != 0)
        error = EINVAL;
    if (!error) error = posix_spawnattr_setsigdefault(attributes, &defaults);
    if (!error) {
        error =
            posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (error) posix_spawnattr_destroy(attributes);
    return error;
}

}  // namespace

int spawn_child(const char* path, posix_spawn_file_actions_t* actions, bool pass_fd, char** argv,
                char** envp, pid_t* pid) {
    // Only the descriptors named above reach the child: close everything from the first
    // one not handed over (3 too, when no secret replaced it).
    int error = posix_spawn_file_actions_addclosefrom_np(actions, pass_fd ? 4 : 3);
    posix_spawnattr_t attributes;
    if (!error) error = child_attributes(&attributes);
    if (!error) {
        error = posix_spawn(pid, path, actions, &attributes, argv, envp);
        posix_spawnattr_destroy(&attributes);
    }
    // Destroyed on every path, including when addclosefrom fails.
    posix_spawn_file_actions_destroy(actions);
    return error;
}

int publish_child(pid_t pid) {
    child = pid;
    // Once `child` is set, any signal held pending since the block goes to the child.
    return sigprocmask(SIG_UNBLOCK, &forwarded_signals, nullptr) == 0 ? 0 : -1;
}

int wait_child(pid_t pid, int* wait_status) {
    // Wait without reaping, so that `child` still names a living (or zombie) process while
    // forwarded signals may arrive; then reap with them blocked and clear `child`.
    siginfo_t info;
    for (;;) {
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) return -1;
    }
    // Blocking before the reap stops the handler from signalling a process id that could be reused
    // afterwards.
    if (sigprocmask(SIG_BLOCK, &forwarded_signals, nullptr) != 0) return -1;
    pid_t reaped = waitpid(pid, wait_status, 0);
    child = 0;
    if (sigprocmask(SIG_UNBLOCK, &forwarded_signals, nullptr) != 0) return -1;
    return reaped == pid ? 0 : -1;
}

int exit_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // E.g. a child ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return EX_SOFTWARE;
}
