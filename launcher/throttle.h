// The worker's wait under its CPU budget.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Waits for the worker `pid`; 0 once it is reaped (its wait status in *wait_status),
// -1 when waiting failed. Clears `child` with `forwarded_signals` blocked around each reap.
int throttled_wait(pid_t pid, int* wait_status, const sigset_t* forwarded_signals);
