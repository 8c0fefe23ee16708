// Reading another process's CPU clock.
#include "process_cpu_time.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// A monotonic clock, so the 10-second deadline is not moved by changes to the system time.
uint64_t wall_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The child spins forever. The parent polls until the child has used 50 ms of CPU or 10 s of wall
// time have passed.
TEST(ProcessCpuTime, GrowsWhileTheProcessRunsAndIsUnreadableOnceItIsGone) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (;;) {
        }
    }
    uint64_t first = 0;
    ASSERT_EQ(process_cpu_time_ns(pid, &first), 0);
    uint64_t later = first;
    uint64_t deadline = wall_ns() + 10'000'000'000u;
    while (later < first + 50'000'000u && wall_ns() < deadline) {
        ASSERT_EQ(process_cpu_time_ns(pid, &later), 0);
    }
    EXPECT_GE(later, first + 50'000'000u) << "a spinning process used no CPU time in 10 s";
    kill(pid, SIGKILL);
    // Reaping the child first means the pid no longer names any process when it is read again.
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    uint64_t gone = 0;
    EXPECT_EQ(process_cpu_time_ns(pid, &gone), -1);
}

}  // namespace
