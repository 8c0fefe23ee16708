#include "throttle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cpu_budget.h"
#include "idle_time.h"
#include "launcher_state.h"
#include "monotonic_clock.h"
#include "power_source.h"
#include "private_folder.h"
#include "process_cpu_time.h"

#define POWER_SUPPLY_ROOT "/sys/class/power_supply"

enum reap_result { REAP_RUNNING, REAP_DONE, REAP_FAILED };

static uint64_t now_ns() {
    return monotonic_ns();
}

static int child_cpu_ns(pid_t pid, uint64_t* ns) {
    return process_cpu_time_ns(pid, ns);
}

// One non-blocking reap. The forwarded signals stay blocked until `child` no longer names a
// process that may already be gone, so the handler never signals a recycled process id.
static reap_result reap(pid_t pid, int* wait_status, const sigset_t* forwarded_signals) {
    int status = 0;
    sigprocmask(SIG_BLOCK, forwarded_signals, nullptr);
    pid_t r = waitpid(pid, &status, WNOHANG);
    int saved = errno;
    if (r == pid || (r < 0 && saved != EINTR)) child = 0;
    sigprocmask(SIG_UNBLOCK, forwarded_signals, nullptr);
    // A handler that ran at the unblocking may have changed errno.
    errno = saved;
    if (r == pid) {
        *wait_status = status;
        return REAP_DONE;
    }
    if (r < 0 && saved != EINTR) return REAP_FAILED;
    return REAP_RUNNING;
}

// An interrupted sleep just makes this tick shorter; the next one measures the real wall time.
static void sleep_tick() {
    struct timespec tick = {0, static_cast<long>(TICK_NS)};
    nanosleep(&tick, nullptr);
}

// run/cpu-state under the home folder; left off when a path does not fit or run/ cannot be had.
static void set_state_paths(throttle_state* s) {
    const char* home = getenv("MIREL_HOME");
    if (home == nullptr || home[0] == '\0') home = default_home;
    char run[1024];
    int length = snprintf(run, sizeof run, "%s/run", home);
    if (length < 0 || static_cast<size_t>(length) >= sizeof run) return;
    // Made, or made usable again, whatever the umask. Without the home folder, or when
    // something other than a folder of our own stands there, the state file stays off: it is
    // never written through a link or into another account's folder.
    if (keep_private_folder(run) != 0) return;
    int state = snprintf(s->state_path, sizeof s->state_path, "%s/cpu-state", run);
    int tmp = snprintf(s->tmp_path, sizeof s->tmp_path, "%s/cpu-state.tmp", run);
    if (state < 0 || static_cast<size_t>(state) >= sizeof s->state_path || tmp < 0 ||
        static_cast<size_t>(tmp) >= sizeof s->tmp_path) {
        s->state_path[0] = '\0';
        s->tmp_path[0] = '\0';
    }
}

// Opens a fresh regular file of our own at the temporary name; -1 when that cannot be had.
// Whatever stood there is removed first and never opened: a FIFO would block the tick loop
// until a reader came, a link would write through to its target.
static int create_temporary(const char* path) {
    (void)unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat opened;
    // 0600 whatever the umask, so that the state stays readable to its owner.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

// Replaces run/cpu-state through its temporary file; a failure leaves the old file in place.
static void write_state_file(throttle_state* s, uint64_t now) {
    s->last_write_ns = now;
    int fd = create_temporary(s->tmp_path);
    if (fd < 0) return;
    char line[96];
    int length = cpu_state_line(s, line, sizeof line);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof line) {
        close(fd);
        unlink(s->tmp_path);
        return;
    }
    ssize_t written = write(fd, line, static_cast<size_t>(length));
    int closed = close(fd);
    if (closed != 0 || written != length || rename(s->tmp_path, s->state_path) != 0) {
        unlink(s->tmp_path);
    }
}

static void check_idle(throttle_state* s, idle_source* idle, uint64_t now) {
    double seconds = 0.0;
    bool known = seconds_since_last_input(idle, &seconds) == 0;
    budget_note_idle(s, now, known, seconds);
}

// The worker's CPU time has been unreadable too long: it can no longer be held to its budget,
// so it is woken and asked to end; SIGKILL follows if it is still there after the grace time.
static int stop_for_good(throttle_state* s, uint64_t now, int* wait_status,
                         const sigset_t* forwarded_signals) {
    // Still blocked from the tick: the handler cannot interleave its own SIGCONT and signal.
    // A failing kill means the worker is already gone, which the next reap finds out.
    (void)kill(s->pid, SIGCONT);
    (void)kill(s->pid, SIGTERM);
    fputs("Mirel: worker CPU time unreadable for 5 s: stopping the worker\n", stderr);
    sigprocmask(SIG_UNBLOCK, forwarded_signals, nullptr);
    if (state_write_due(s, now)) write_state_file(s, now);
    uint64_t deadline = now_ns() + KILL_GRACE_NS;
    bool killed = false;
    for (;;) {
        reap_result r = reap(s->pid, wait_status, forwarded_signals);
        if (r != REAP_RUNNING) return r == REAP_DONE ? 0 : -1;
        if (!killed && now_ns() >= deadline) {
            (void)kill(s->pid, SIGKILL);
            killed = true;
        }
        sleep_tick();
    }
}

static int wait_under_budget(pid_t pid, int* wait_status, const sigset_t* forwarded_signals,
                             idle_source* idle) {
    throttle_state s;
    long online_cpus = sysconf(_SC_NPROCESSORS_ONLN);
    uint64_t now = now_ns();
    uint64_t cpu = 0;
    bool readable = child_cpu_ns(pid, &cpu) == 0;
    budget_start(&s, pid, online_cpus, now, readable ? &cpu : nullptr);
    set_state_paths(&s);
    for (;;) {
        reap_result r = reap(pid, wait_status, forwarded_signals);
        if (r != REAP_RUNNING) return r == REAP_DONE ? 0 : -1;
        now = now_ns();
        if (idle_check_due(&s, now)) check_idle(&s, idle, now);
        if (power_check_due(&s, now)) {
            budget_note_power(&s, now, providing_power_source_type(POWER_SUPPLY_ROOT));
        }
        readable = child_cpu_ns(pid, &cpu) == 0;
        sigprocmask(SIG_BLOCK, forwarded_signals, nullptr);
        tick_action action = budget_tick(&s, now, readable ? &cpu : nullptr);
        if (action == TICK_GIVE_UP) return stop_for_good(&s, now, wait_status, forwarded_signals);
        // The worker is not reaped before the next tick, so its id cannot have been reused.
        if (action == TICK_STOP) (void)kill(pid, SIGSTOP);
        if (action == TICK_CONTINUE) (void)kill(pid, SIGCONT);
        sigprocmask(SIG_UNBLOCK, forwarded_signals, nullptr);
        if (state_write_due(&s, now)) write_state_file(&s, now);
        sleep_tick();
    }
}

int throttled_wait(pid_t pid, int* wait_status, const sigset_t* forwarded_signals) {
    // One display connection for the whole wait, not one per idle check.
    idle_source idle;
    idle_source_open(&idle);
    int answer = wait_under_budget(pid, wait_status, forwarded_signals, &idle);
    idle_source_close(&idle);
    return answer;
}
