#include "throttle.h"

#include <errno.h>
#include <sys/wait.h>

#include "launcher_state.h"

// Interim: a plain wait until the budget exists.
int throttled_wait(pid_t pid, int* wait_status, const sigset_t* forwarded_signals) {
    for (;;) {
        sigprocmask(SIG_BLOCK, forwarded_signals, nullptr);
        pid_t r = waitpid(pid, wait_status, 0);
        int saved = errno;
        if (r == pid || (r < 0 && saved != EINTR)) child = 0;
        sigprocmask(SIG_UNBLOCK, forwarded_signals, nullptr);
        if (r == pid) return 0;
        if (r < 0 && saved != EINTR) return -1;
    }
}
