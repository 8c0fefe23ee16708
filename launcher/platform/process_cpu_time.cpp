#include "process_cpu_time.h"

#include <time.h>

// The kernel keeps a CPU clock for every process (summed over its threads); reading it costs a
// system call, not a walk through /proc, and counts in nanoseconds rather than scheduler ticks.
int process_cpu_time_ns(pid_t pid, uint64_t* ns) {
    // The clock's id follows from the process id alone, but looking it up asks the kernel once
    // more whether the process exists; a caller sampling one process many times a second pays
    // that only on the first read. A process that has gone fails the read itself.
    static pid_t known_pid = 0;
    static clockid_t known_clock;
    if (pid != known_pid || pid == 0) {
        if (clock_getcpuclockid(pid, &known_clock) != 0) return -1;
        known_pid = pid;
    }
    struct timespec now;
    if (clock_gettime(known_clock, &now) != 0) return -1;
    if (now.tv_sec < 0 || now.tv_nsec < 0) return -1;
    *ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return 0;
}
