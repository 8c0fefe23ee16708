#include "process_cpu_time.h"

#include <time.h>

// The kernel keeps a CPU clock for every process (summed over its threads); reading it costs a
// system call, not a walk through /proc, and counts in nanoseconds rather than scheduler ticks.
int process_cpu_time_ns(pid_t pid, uint64_t* ns) {
    clockid_t clock;
    if (clock_getcpuclockid(pid, &clock) != 0) return -1;
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return -1;
    if (now.tv_sec < 0 || now.tv_nsec < 0) return -1;
    *ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return 0;
}
