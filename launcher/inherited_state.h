// Whatever state the launcher inherits (closed standard descriptors, ignored signals, resource
// limits), it starts the same way: what must be reset is reset first of all.
#pragma once

#include <signal.h>

// Signals the launcher handles differently from how it found them, which its child gets back
// at their default disposition. Filled by reset_inherited_state.
extern sigset_t signals_restored_for_child;

// Opens each closed descriptor 0, 1 or 2 on /dev/null, so that every role starts and nothing
// the launcher opens can land there; makes SIGCHLD default, so that the wait sees the child's
// status; ignores SIGXFSZ, so that a write beyond RLIMIT_FSIZE fails as an error instead of
// ending the launcher. 0, or -1 when one of these cannot be done.
int reset_inherited_state(void);
