// Pieces the throttled-wait tests share: a home folder of their own, workers forked from the
// test process that record what happened to them, and a capture of standard error.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.h"
#include "throttle.h"

namespace throttle_fixture {

namespace fs = std::filesystem;

inline uint64_t wall_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

inline uint64_t own_cpu_ns() {
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A temporary folder as `default_home`, with MIREL_HOME unset; removed afterwards.
class TempHome {
  public:
    TempHome() {
        char pattern[] = "/tmp/throttle-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
        snprintf(default_home, sizeof default_home, "%s", path.c_str());
        unsetenv("MIREL_HOME");
        unsetenv("DISPLAY");
    }
    ~TempHome() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        default_home[0] = '\0';
    }
    fs::path run() const { return path / "run"; }
    fs::path path;
};

inline sigset_t forwarded_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Runs throttled_wait the way the launcher does: `child` set, the signals unblocked.
inline int run_throttled(pid_t pid, int* status) {
    sigset_t set = forwarded_signals();
    child = pid;
    return throttled_wait(pid, status, &set);
}

// Busy on `threads` processors until `deadline` on the monotonic clock.
inline void spin_until(uint64_t deadline, int threads) {
    std::vector<std::thread> spinners;
    for (int i = 1; i < threads; i++) {
        spinners.emplace_back([deadline] {
            while (wall_ns() < deadline) {
            }
        });
    }
    while (wall_ns() < deadline) {
    }
    for (auto& spinner : spinners) spinner.join();
}

// Forks a worker that runs `body` and exits with its answer.
template <class Body>
pid_t fork_worker(Body body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The write end of the pipe through which a worker reports the signals it catches.
inline int signal_log_fd = -1;

inline void log_signal(int signal) {
    char letter = signal == SIGCONT ? 'C' : signal == SIGTERM ? 'T' : '?';
    (void)!write(signal_log_fd, &letter, 1);
}

// In a worker: report SIGCONT, and SIGTERM too when `catch_term` (it then survives it).
inline void record_signals(int fd, bool catch_term) {
    signal_log_fd = fd;
    struct sigaction action = {};
    action.sa_handler = log_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, nullptr);
    if (catch_term) sigaction(SIGTERM, &action, nullptr);
}

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends standard error to a file while it lives; text() reads what was written.
class StderrCapture {
  public:
    StderrCapture() {
        char pattern[] = "/tmp/throttle-stderr-XXXXXX";
        fd_ = mkstemp(pattern);
        path_ = pattern;
        fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() {
        restore();
        close(fd_);
        unlink(path_.c_str());
    }
    std::string text() {
        restore();
        return read_file(path_);
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

}  // namespace throttle_fixture
