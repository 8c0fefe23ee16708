// Starting the one child, forwarding termination signals to it, and waiting for it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

// SIGHUP, SIGINT and SIGTERM: caught by `forward` from just before the spawn to the end.
extern sigset_t forwarded_signals;

// The handler for forwarded_signals: SIGCONT, then the signal, to `child` when it is set.
void forward(int signal_number);

// File actions that hand the child descriptors 0, 1 and 2 (inheritable even when they are
// close-on-exec here). 0, or an error number.
int child_file_actions(posix_spawn_file_actions_t* actions);

// Builds forwarded_signals, blocks them and installs `forward` for each. 0, or -1.
int catch_forwarded_signals(void);

// Spawns `path` with the file actions (every descriptor they do not name is closed in the
// child; `pass_fd` says descriptor 3 is one of them), an empty signal mask and default
// dispositions for forwarded_signals and signals_restored_for_child. Destroys the file actions. 0
// with *pid set, or an error number.
int spawn_child(const char* path, posix_spawn_file_actions_t* actions, bool pass_fd, char** argv,
                char** envp, pid_t* pid);

// Publishes the child's id to `forward`, then unblocks forwarded_signals. 0, or -1.
int publish_child(pid_t pid);

// Blocks until `pid` ends and reaps it; `child` is cleared with forwarded_signals blocked,
// so no forwarded signal names a reaped process. 0 with its wait status, or -1.
int wait_child(pid_t pid, int* wait_status);

// The launcher's exit status for a wait status: the exit code, 128 + the signal number,
// or EX_SOFTWARE for anything else.
int exit_status(int wait_status);
