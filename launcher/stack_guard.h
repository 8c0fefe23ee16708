// A stack size limit (ulimit -s) too small for what a role needs ends the launcher with a
// message and EX_OSERR, not with a bare SIGSEGV: the launcher's own calls and those of the
// libraries it loads (the dynamic linker, libcrypto, SQLite) all run on its one stack.
#pragma once

// Installs the handler, which runs on a stack of its own. Call it first thing in the run, from
// the frame that stays below every later call. 0, or -1 when it cannot be installed.
int guard_stack_overflow(void);
