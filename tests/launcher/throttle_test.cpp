// The worker's wait under its CPU budget, with real worker processes forked from the test.
#include "throttle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "throttle_fixture.h"

namespace {

using namespace throttle_fixture;

// "budget=10 state=active|battery stopped_ms=<digits>" and a line feed: not idle without a display.
bool is_state_line(const std::string& line) {
    for (const char* state : {"active", "battery"}) {
        std::string head = std::string("budget=10 state=") + state + " stopped_ms=";
        if (line.compare(0, head.size(), head) != 0) continue;
        std::string number = line.substr(head.size());
        if (number.size() < 2 || number.back() != '\n') return false;
        number.pop_back();
        return number.find_first_not_of("0123456789") == std::string::npos;
    }
    return false;
}

// The worker spins one thread per online processor for 3 s of wall time, then reports its own CPU
// time and elapsed wall time. Unthrottled, that would use nearly all of the machine.
TEST(ThrottledWait, BusyWorkerIsHeldNearItsBudget) {
    TempHome home;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const uint64_t seconds = 3;
    pid_t pid = fork_worker([&] {
        close(report[0]);
        uint64_t start = wall_ns();
        spin_until(start + seconds * 1000000000u, static_cast<int>(cpus));
        uint64_t used[2] = {own_cpu_ns(), wall_ns() - start};
        return write(report[1], used, sizeof used) == sizeof used ? 0 : 1;
    });
    ASSERT_GT(pid, 0);
    // Closing the parent's copy of the write end means the read below returns 0 instead of
    // blocking if the worker ends without writing.
    close(report[1]);
    int status = 0;
    ASSERT_EQ(run_throttled(pid, &status), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(child, 0);
    uint64_t used[2] = {};
    ASSERT_EQ(read(report[0], used, sizeof used), static_cast<ssize_t>(sizeof used));
    close(report[0]);
    // The share is CPU ns over wall ns over processors. For example, 1.2 s of CPU across 3 s on 4
    // processors gives 1.2 / 3 / 4 = 0.1, the budget.
    double share = static_cast<double>(used[0]) / static_cast<double>(used[1]) / cpus;
    // Unthrottled it would be near 1.0; the budget is 0.1. A wide band: the benchmark measures.
    EXPECT_GT(share, 0.02) << "share of all processors";
    EXPECT_LT(share, 0.25) << "share of all processors";
    // MIREL_HOME is unset and default_home names the temporary folder, so the state file is
    // expected under its run/ folder.
    std::string line = read_file(home.run() / "cpu-state");
    EXPECT_TRUE(is_state_line(line)) << line;
    // The digits after the last '=' are stopped_ms; a positive value shows the wait stopped the
    // worker at least once.
    EXPECT_GT(std::stoull(line.substr(line.rfind('=') + 1)), 0u) << "never stopped: " << line;
}

TEST(ThrottledWait, StateFileAtOnceAndReplacedEveryTwoSeconds) {
    TempHome home;
    // Constructing a second TempHome repoints default_home at this folder, so a file found under
    // `home` proves that MIREL_HOME took precedence.
    TempHome elsewhere;  // default_home now names this one; MIREL_HOME wins over it
    setenv("MIREL_HOME", home.path.c_str(), 1);
    // The worker only pauses; nothing but the observer's SIGKILL ends it and lets run_throttled
    // return.
    pid_t pid = fork_worker([] {
        for (;;) pause();
        return 0;
    });
    ASSERT_GT(pid, 0);
    fs::path state = home.run() / "cpu-state";
    std::string first;
    std::string second;
    // The observer runs while the main thread is blocked in run_throttled. It waits up to 5 s for
    // the first file, then up to 5 s for a file with a different inode.
    std::thread observer([&] {
        struct stat seen = {};
        uint64_t deadline = wall_ns() + 5'000'000'000u;
        while (stat(state.c_str(), &seen) != 0 && wall_ns() < deadline) usleep(5000);
        first = read_file(state);
        struct stat now = seen;
        deadline = wall_ns() + 5'000'000'000u;
        while (wall_ns() < deadline &&
               (stat(state.c_str(), &now) != 0 || now.st_ino == seen.st_ino)) {
            usleep(5000);
        }
        if (now.st_ino != seen.st_ino) second = read_file(state);
        // The kill comes even after a timeout, so the wait always ends.
        kill(pid, SIGKILL);
    });
    int status = 0;
    EXPECT_EQ(run_throttled(pid, &status), 0);
    observer.join();
    // MIREL_HOME is cleared before the checks so that it does not carry over into later tests.
    unsetenv("MIREL_HOME");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(is_state_line(first)) << "first line: '" << first << "'";
    EXPECT_TRUE(is_state_line(second)) << "no replacement within 5 s: '" << second << "'";
    struct stat file;
    ASSERT_EQ(stat(state.c_str(), &file), 0) << "the last line stays after the worker ended";
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(home.run() / "cpu-state.tmp"));
    // No run/ folder under the other home: default_home was never used while MIREL_HOME was set.
    EXPECT_FALSE(fs::exists(elsewhere.run()));
}

TEST(ThrottledWait, WorkerThatAlreadyExitedIsReapedAtOnce) {
    TempHome home;
    pid_t pid = fork_worker([] { return 3; });
    ASSERT_GT(pid, 0);
    siginfo_t info;
    // WNOWAIT blocks until the worker has exited but leaves it unreaped, so run_throttled meets an
    // already-finished child.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    int status = 0;
    ASSERT_EQ(run_throttled(pid, &status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(child, 0);
    EXPECT_FALSE(fs::exists(home.run() / "cpu-state")) << "no tick ran, so nothing is written";
}

TEST(ThrottledWait, WaitingForAProcessThatIsNotAChildFails) {
    TempHome home;
    int status = 0;
    // Process 1 is not a child of the test process, so the wait fails. The test still expects
    // `child` to be reset to 0.
    EXPECT_EQ(run_throttled(1, &status), -1);
    EXPECT_EQ(child, 0);
}

// What the launcher's handler does with a forwarded signal.
void forward_to_child(int signal) {
    // A `child` of 0 means no worker. Passing kill a pid of 0 or below would signal a whole
    // process group.
    if (child < 1) return;
    // SIGCONT goes first so that a worker the throttle has stopped runs again and can act on the
    // forwarded signal.
    kill(child, SIGCONT);
    kill(child, signal);
}

TEST(ThrottledWait, ForwardedTerminationEndsAStoppedWorker) {
    TempHome home;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    pid_t pid = fork_worker([cpus] {
        // The worker spins forever on every processor, so the throttle is bound to stop it.
        spin_until(UINT64_MAX, static_cast<int>(cpus));
        return 0;
    });
    ASSERT_GT(pid, 0);
    // Installed after the fork: the launcher's worker starts with default dispositions.
    struct sigaction action = {};
    action.sa_handler = forward_to_child;
    sigemptyset(&action.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGTERM, &action, &old), 0);
    // The test's pid is captured before the fork, because inside the sender getpid would name the
    // sender itself.
    pid_t launcher = getpid();
    // Sends SIGTERM to the test process once the worker has been stopped at least once.
    pid_t sender = fork_worker([pid, launcher] {
        char path[64];
        // In /proc/<pid>/stat the state letter follows ") "; searching for the last ')' skips any
        // parenthesis in the command name. 'T' means stopped.
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        // The sender polls up to 2000 times, 1 ms apart. It sends SIGTERM even if it never saw the
        // worker stopped.
        for (int i = 0; i < 2000; i++) {
            std::string stat = read_file(path);
            size_t close_paren = stat.rfind(')');
            if (close_paren != std::string::npos && stat.compare(close_paren + 2, 1, "T") == 0)
                break;
            usleep(1000);
        }
        if (kill(launcher, SIGTERM) != 0) return 1;
        // Backstop, so that a forwarding fault fails the test instead of hanging it.
        for (int i = 0; i < 1000 && kill(pid, 0) == 0; i++) usleep(10000);
        kill(pid, SIGKILL);
        return 0;
    });
    int status = 0;
    // The forwarding handler runs during this wait, and the wait is expected to carry on until it
    // reaps the worker.
    EXPECT_EQ(run_throttled(pid, &status), 0);
    sigaction(SIGTERM, &old, nullptr);
    int sender_status = 0;
    waitpid(sender, &sender_status, 0);
    EXPECT_EQ(sender_status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The code is 128 plus the signal number. 143 means SIGTERM ended the worker; a backstop
    // SIGKILL would give 137 and fail here.
    EXPECT_EQ(128 + WTERMSIG(status), 143);
    EXPECT_EQ(child, 0);
}

// Whatever stands at the temporary name is never opened: a link is not followed, a FIFO does
// not block the tick loop, another name of a file is not written through. It is replaced by a
// fresh file; what cannot be removed (a folder) leaves the state file unwritten, the wait going on.
TEST(ThrottledWait, WhateverStandsAtTheTemporaryNameIsNeverOpened) {
    enum Kind { LINK, FIFO, HARD_LINK, FOLDER };
    struct Case {
        Kind kind;
        const char* name;
        bool written;
    } cases[] = {{LINK, "symbolic link", true},
                 {FIFO, "FIFO", true},
                 {HARD_LINK, "second name of another file", true},
                 {FOLDER, "folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        setenv("MIREL_HOME", "", 1);  // empty counts as unset: default_home
        fs::create_directories(home.run());
        fs::path tmp = home.run() / "cpu-state.tmp";
        fs::path other = home.path / "other";
        if (c.kind == LINK) fs::create_symlink(other, tmp);
        if (c.kind == FIFO) {
            ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
        }
        if (c.kind == HARD_LINK) {
            std::ofstream(other) << "other file\n";
            fs::create_hard_link(other, tmp);
        }
        // The folder has an entry inside, so it is not empty and cannot be removed as an empty
        // folder.
        if (c.kind == FOLDER) fs::create_directories(tmp / "inside");
        pid_t pid = fork_worker([] {
            // The worker lives 300 ms, so the wait gets to write the state file before it ends.
            usleep(300000);
            return 0;
        });
        ASSERT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(run_throttled(pid, &status), 0);
        unsetenv("MIREL_HOME");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (c.kind == HARD_LINK) {
            EXPECT_EQ(read_file(other), "other file\n");
        } else {
            EXPECT_FALSE(fs::exists(other));
        }
        EXPECT_EQ(fs::is_regular_file(home.run() / "cpu-state"), c.written);
        // The temporary name is gone in each written case and left standing in the folder case.
        EXPECT_EQ(fs::exists(tmp), !c.written);
    }
}

// run/ is made private whatever it was left as; a link in its place is never written through.
TEST(ThrottledWait, TheRunFolderIsOursAndPrivateOrUnused) {
    struct Case {
        const char* name;
        bool link;
        mode_t mode;
    } cases[] = {{"left mode 000", false, 0},
                 {"left mode 0777", false, 0777},
                 {"a link to a folder", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        fs::path other = home.path / "other";
        fs::create_directories(other);
        if (c.link) {
            fs::create_directory_symlink(other, home.run());
        } else {
            // mkdir is subject to the umask, so chmod then sets the exact mode the case asks for;
            // mode 000 leaves the folder unusable until the wait changes it.
            ASSERT_EQ(mkdir(home.run().c_str(), 0700), 0);
            ASSERT_EQ(chmod(home.run().c_str(), c.mode), 0);
        }
        pid_t pid = fork_worker([] {
            usleep(100000);
            return 0;
        });
        ASSERT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(run_throttled(pid, &status), 0);
        EXPECT_TRUE(fs::is_empty(other));
        struct stat st;
        ASSERT_EQ(lstat(home.run().c_str(), &st), 0);
        // A link at run/ stays a link; it is neither replaced nor followed.
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        if (!c.link) {
            // Masking with 07777 takes in the setuid, setgid and sticky bits, so 0777 must come
            // back as exactly 0700.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_regular_file(home.run() / "cpu-state"));
        }
    }
}

TEST(ThrottledWait, HomeTooLongForTheStateFileStillWaits) {
    struct Case {
        size_t home_length;
        bool run_made;
    } cases[] = {{1020, false}, {1010, true}};  // "/run" fits in 1023 only for the second
    for (const Case& c : cases) {
        TempHome base;
        std::string home = base.path.string();
        // The loop appends components of up to 200 'd' characters until the length is exact. From
        // the 25-character temporary path to 1020: four steps of 201 reach 829, then a final "/"
        // with 190 characters reaches 1020.
        while (home.size() < c.home_length) {
            home += "/" + std::string(std::min<size_t>(200, c.home_length - home.size() - 1), 'd');
        }
        ASSERT_EQ(home.size(), c.home_length);
        fs::create_directories(home);
        // default_home is set directly to the long path, bypassing TempHome.
        snprintf(default_home, sizeof default_home, "%s", home.c_str());
        pid_t pid = fork_worker([] {
            usleep(200000);
            // Exit code 5 shows that the worker's real status was reaped.
            return 5;
        });
        ASSERT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(run_throttled(pid, &status), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
        EXPECT_EQ(fs::exists(home + "/run"), c.run_made);
        // Even at length 1010, "/run/cpu-state" adds 14 characters to make 1024, so no state file
        // is written.
        EXPECT_FALSE(fs::exists(home + "/run/cpu-state"));
    }
}

}  // namespace
