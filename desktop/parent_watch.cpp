#include "parent_watch.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// How the parent's end is noticed. A pidfd names the parent process as a whole and becomes
// readable once the whole process has ended, so a thread blocked in poll() on it wakes at once
// and costs nothing until then. Two other signs were ruled out:
// - PR_SET_PDEATHSIG fires when the parent *thread* that started us ends, so a parent that
//   starts the shell from a worker thread would end it while still running; and a parent that
//   ended before the call goes unnoticed.
// - The end of standard input: a parent may start the shell with its standard input closed,
//   and the shell must still run.
// The one case no watch can see is a parent that ended before this process ran its first
// steps: getppid() already names whoever adopted us, and that process is watched instead.

namespace {

constexpr int watch_failure_status = 101;
constexpr int parent_ended_status = 0;

[[noreturn]] void fail_watch(const char* what, int error) {
    std::fprintf(stderr, "failed to watch the parent process: %s: %s\n", what,
                 std::strerror(error));
    std::fflush(stderr);
    std::_Exit(watch_failure_status);
}

[[noreturn]] void end_after_parent() {
    // Nothing is left to finish: every save is complete when it returns, and the X server takes
    // the windows and the shortcut's grab away with the connection.
    std::fprintf(stderr, "the parent process has ended; the shell ends too\n");
    std::fflush(stderr);
    std::_Exit(parent_ended_status);
}

void* wait_for_parent(void* data) {
    const int parent_fd = static_cast<int>(reinterpret_cast<long>(data));
    pollfd watched{parent_fd, POLLIN, 0};
    // Without a time limit poll() returns only when the parent has ended, or fails.
    while (poll(&watched, 1, -1) < 0) {
        if (errno != EINTR) break;
    }
    if (watched.revents != 0) end_after_parent();
    // Only a fault of the call itself lands here; the shell goes on without the watch.
    std::fprintf(stderr, "stopped watching the parent process: %s\n", std::strerror(errno));
    std::fflush(stderr);
    return nullptr;
}

}  // namespace

void end_with_parent() {
    const pid_t parent = getppid();
    // 0: the parent lies outside this process's pid namespace, where it cannot be named.
    if (parent == 0) return;
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
    const int parent_fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (parent_fd < 0) {
        // The parent ended and was reaped between the two calls.
        if (errno == ESRCH) end_after_parent();
        fail_watch("pidfd_open", errno);
    }
    // The parent may have ended and its pid been taken by another process before pidfd_open:
    // we were then adopted, and our parent is no longer `parent`. While it still is, the pid
    // cannot have been reused, so the pidfd names our parent.
    if (getppid() != parent) end_after_parent();

    pthread_t thread;
    const int error =
        pthread_create(&thread, nullptr, wait_for_parent, reinterpret_cast<void*>(long{parent_fd}));
    if (error != 0) fail_watch("pthread_create", error);
    if (const int detached = pthread_detach(thread); detached != 0)
        fail_watch("pthread_detach", detached);
}
