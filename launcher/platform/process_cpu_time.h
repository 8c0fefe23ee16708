// CPU time that another process has used, all of its threads together.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// Stores the user plus system time of process `pid` in nanoseconds in *ns and answers 0;
// -1 when it cannot be read (the process is gone, or the clock read fails).
// Kept alone in its own source file so a test program can link a substitute in its place.
int process_cpu_time_ns(pid_t pid, uint64_t* ns);
