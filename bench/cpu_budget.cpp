// Benchmark of the worker's CPU budget: a worker busy on every processor, held for a while by
// the launcher's throttled wait and then by cpulimit at the same target, side by side.
// Usage: cpu_budget [seconds [launcher]]   (20 s by default)
// With a launcher (the MacOS/Mirel of a sealed bundle whose runtime is the busy_worker fixture)
// it also runs that launcher's role worker for the same time, with the DISPLAY this program was
// given, so that its own use counts its idle-time queries too.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.h"
#include "throttle.h"

namespace {

const int TARGET_PERCENT = 10;  // the budget while the user is active

double now_s() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double cpu_s(const struct rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double self_cpu_s() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return cpu_s(usage);
}

// Forks the worker: one spinning thread per processor until `seconds` of wall time have passed
// (stopped time included), then it exits.
pid_t start_worker(int processors, double seconds) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    double end = now_s() + seconds;
    std::vector<std::thread> threads;
    for (int i = 0; i < processors; i++) {
        threads.emplace_back([end] {
            volatile unsigned long spins = 0;
            while (now_s() < end) spins = spins + 1;
        });
    }
    for (auto& thread : threads) thread.join();
    _exit(0);
}

struct Result {
    double worker_cpu = 0;
    double worker_wall = 0;  // the worker's own life, for its share
    double wall = 0;         // the limiter's, for its own use
    double limiter_cpu = 0;
    bool ok = false;
};

// The worker alone: what it gets of the machine with nothing holding it back.
Result unlimited(int processors, double seconds) {
    Result result;
    double start = now_s();
    pid_t pid = start_worker(processors, seconds);
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
    result.wall = result.worker_wall = now_s() - start;
    result.worker_cpu = cpu_s(usage);
    result.ok = WIFEXITED(status);
    return result;
}

Result under_throttled_wait(int processors, double seconds) {
    Result result;
    struct rusage children_before;
    getrusage(RUSAGE_CHILDREN, &children_before);
    double self_before = self_cpu_s();
    double start = now_s();
    pid_t pid = start_worker(processors, seconds);
    if (pid < 0) return result;
    sigset_t forwarded;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGHUP);
    sigaddset(&forwarded, SIGINT);
    sigaddset(&forwarded, SIGTERM);
    child = pid;
    int status = 0;
    result.ok = throttled_wait(pid, &status, &forwarded) == 0 && WIFEXITED(status);
    result.wall = result.worker_wall = now_s() - start;
    result.limiter_cpu = self_cpu_s() - self_before;
    struct rusage children_after;
    getrusage(RUSAGE_CHILDREN, &children_after);
    result.worker_cpu = cpu_s(children_after) - cpu_s(children_before);
    return result;
}

// The real launcher, role worker: its runtime is the busy worker, which reports the CPU time
// it used in $TMPDIR/busy.json. The launcher's own use is what wait4 reports for it (itself
// and the worker it reaped) less the worker's.
Result under_launcher(const char* launcher, double seconds, const std::string& display) {
    Result result;
    char tmpdir[] = "/tmp/cpu-budget-run-XXXXXX";
    if (mkdtemp(tmpdir) == nullptr) return result;
    std::string lifetime = std::to_string(seconds);
    double start = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmpdir, 1);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        execl(launcher, "Mirel", "worker", lifetime.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
    result.wall = now_s() - start;
    unsigned long long worker_ns = 0;
    unsigned long long worker_wall_ns = 0;
    std::ifstream report(std::string(tmpdir) + "/busy.json");
    std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(tmpdir);
    if (sscanf(text.c_str(), "{\"cpu_ns\": %llu, \"wall_ns\": %llu", &worker_ns, &worker_wall_ns) !=
        2) {
        return result;
    }
    result.worker_cpu = static_cast<double>(worker_ns) / 1e9;
    result.worker_wall = static_cast<double>(worker_wall_ns) / 1e9;
    result.limiter_cpu = cpu_s(usage) - result.worker_cpu;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

Result under_cpulimit(int processors, double seconds) {
    Result result;
    double start = now_s();
    pid_t pid = start_worker(processors, seconds);
    if (pid < 0) return result;
    std::string target = std::to_string(pid);
    std::string limit = std::to_string(TARGET_PERCENT * processors);  // percent of one processor
    pid_t limiter = fork();
    if (limiter == 0) {
        execl("/usr/bin/cpulimit", "cpulimit", "-q", "-z", "-p", target.c_str(), "-l",
              limit.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.wall = result.worker_wall = now_s() - start;
    result.worker_cpu = cpu_s(usage);
    int limiter_status = 0;
    struct rusage limiter_usage;
    if (limiter < 0 || wait4(limiter, &limiter_status, 0, &limiter_usage) != limiter) return result;
    result.limiter_cpu = cpu_s(limiter_usage);
    result.ok =
        WIFEXITED(status) && WIFEXITED(limiter_status) && WEXITSTATUS(limiter_status) != 127;
    return result;
}

// One row; the error columns only for a limiter, the own-use columns only when it has one.
void print_row(const char* name, const Result& r, int processors, bool limiter = true) {
    if (!r.ok) {
        printf("%-22s failed\n", name);
        return;
    }
    double share = 100.0 * r.worker_cpu / (r.worker_wall * processors);
    printf("%-22s %6.1f s %8.2f s %7.2f %%", name, r.wall, r.worker_cpu, share);
    if (limiter) {
        printf(" %+7.2f pt %+7.1f %% %8.3f s %7.3f %%\n", share - TARGET_PERCENT,
               100.0 * (share - TARGET_PERCENT) / TARGET_PERCENT, r.limiter_cpu,
               100.0 * r.limiter_cpu / r.wall);
    } else {
        printf(" %10s %9s %10s %9s\n", "-", "-", "-", "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    const char* launcher = argc > 2 ? argv[2] : nullptr;
    if (seconds <= 0 || argc > 3) {
        fprintf(stderr, "usage: cpu_budget [seconds [launcher]]\n");
        return 64;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    int processors = online < 1 ? 1 : static_cast<int>(online);
    // A home of its own for run/cpu-state; no display for the harness, so the user never counts
    // as idle. The launcher gets the display, if any: a server started for the run is not idle.
    const char* given_display = getenv("DISPLAY");
    std::string display = given_display != nullptr ? given_display : "";
    char home[] = "/tmp/cpu-budget-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) return 71;
    snprintf(default_home, sizeof default_home, "%s", home);
    unsetenv("MIREL_HOME");
    unsetenv("DISPLAY");

    printf("worker busy on %d threads for %.0f s; target %d %% of all %d processors\n", processors,
           seconds, TARGET_PERCENT, processors);
    double load[1] = {0};
    getloadavg(load, 1);
    printf("load average before: %.2f\n", load[0]);
    printf("%-22s %8s %10s %9s %10s %9s %10s %9s\n", "limiter", "wall", "worker CPU", "share",
           "error", "relative", "own CPU", "own/wall");
    fflush(stdout);
    Result alone = unlimited(processors, seconds);
    print_row("none (worker alone)", alone, processors, false);
    fflush(stdout);
    Result budget = under_throttled_wait(processors, seconds);
    print_row("throttled_wait", budget, processors);
    std::ifstream state(std::string(home) + "/run/cpu-state");
    std::string line;
    std::getline(state, line);
    fflush(stdout);
    Result real{.ok = true};
    if (launcher != nullptr) {
        real = under_launcher(launcher, seconds, display);
        print_row("Mirel worker (bundle)", real, processors);
        printf("  (the launcher's DISPLAY: %s)\n", display.empty() ? "none" : display.c_str());
        fflush(stdout);
    }
    std::string cpulimit_name = "cpulimit -l " + std::to_string(TARGET_PERCENT * processors);
    Result reference = under_cpulimit(processors, seconds);
    print_row(cpulimit_name.c_str(), reference, processors);
    printf("last run/cpu-state: %s\n", line.c_str());
    getloadavg(load, 1);
    printf("load average after: %.2f\n", load[0]);
    std::filesystem::remove_all(home);
    return alone.ok && budget.ok && real.ok && reference.ok ? 0 : 1;
}
