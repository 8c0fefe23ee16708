// A worker whose CPU time cannot be read. This program links its own CPU-time reader in place
// of the platform's, so the reads fail on demand.
#include <gtest/gtest.h>

#include <atomic>

#include "process_cpu_time.h"
#include "throttle.h"
#include "throttle_fixture.h"

namespace {

using namespace throttle_fixture;

// Reads succeed from `readable_from` until `readable_until` on the monotonic clock.
std::atomic<uint64_t> readable_from{UINT64_MAX};
std::atomic<uint64_t> readable_until{UINT64_MAX};
std::atomic<int> reads{0};

void readable_between(uint64_t from, uint64_t until) {
    readable_from = from;
    readable_until = until;
}

}  // namespace

int process_cpu_time_ns(pid_t pid, uint64_t* ns) {
    reads++;
    uint64_t at = wall_ns();
    if (at < readable_from.load() || at >= readable_until.load()) return -1;
    clockid_t clock;
    struct timespec now;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    *ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return 0;
}

namespace {

const char MESSAGE[] = "Mirel: worker CPU time unreadable for 5 s: stopping the worker\n";

struct Outcome {
    int answer = -2;
    int status = 0;
    std::string signals;  // what the worker caught, in order
    std::string errors;   // the launcher's standard error
    double seconds = 0;
};

// A worker that sleeps in short steps until `lifetime_s` has passed, catching SIGCONT and,
// when `survive_term`, SIGTERM; it reports them through a pipe.
Outcome wait_for_worker(bool survive_term, int lifetime_s) {
    TempHome home;
    Outcome outcome;
    int log[2];
    if (pipe(log) != 0) return outcome;
    pid_t pid = fork_worker([&] {
        close(log[0]);
        record_signals(log[1], survive_term);
        uint64_t end = wall_ns() + static_cast<uint64_t>(lifetime_s) * 1000000000u;
        while (wall_ns() < end) usleep(10000);
        return 0;
    });
    close(log[1]);
    if (pid <= 0) return outcome;
    StderrCapture capture;
    uint64_t start = wall_ns();
    outcome.answer = run_throttled(pid, &outcome.status);
    outcome.seconds = static_cast<double>(wall_ns() - start) / 1e9;
    outcome.errors = capture.text();
    outcome.signals = read_all(log[0]);
    close(log[0]);
    return outcome;
}

TEST(ThrottledWaitUnreadable, WorkerThatIgnoresTerminationIsKilledTenSecondsLater) {
    // Readable for the first half second, then no more.
    readable_between(0, wall_ns() + 500'000'000u);
    reads = 0;
    Outcome o = wait_for_worker(true, 60);
    EXPECT_GT(reads.load(), 0) << "the substitute reader was not linked in";
    ASSERT_EQ(o.answer, 0);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status;
    EXPECT_EQ(128 + WTERMSIG(o.status), 137);
    EXPECT_EQ(o.errors, MESSAGE);
    ASSERT_GE(o.signals.size(), 2u);
    EXPECT_EQ(o.signals.substr(o.signals.size() - 2), "CT") << o.signals;
    EXPECT_EQ(o.signals.find('T'), o.signals.size() - 1) << "one SIGTERM: " << o.signals;
    // 5 s without readings, then 10 s of grace before SIGKILL. The readable half second is
    // counted from before the fork, so a slow start may use up part of it before the wait.
    EXPECT_GE(o.seconds, 15.0);
    EXPECT_EQ(child, 0);
}

TEST(ThrottledWaitUnreadable, WorkerThatEndsOnTerminationIsReaped) {
    readable_between(UINT64_MAX, UINT64_MAX);  // never, the first sample included
    Outcome o = wait_for_worker(false, 60);
    ASSERT_EQ(o.answer, 0);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status;
    EXPECT_EQ(128 + WTERMSIG(o.status), 143);
    EXPECT_EQ(o.errors, MESSAGE);
}

TEST(ThrottledWaitUnreadable, ShortRunOfUnreadableSamplesEndsNothing) {
    readable_between(wall_ns() + 2'000'000'000u, UINT64_MAX);
    Outcome o = wait_for_worker(false, 4);
    ASSERT_EQ(o.answer, 0);
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status;
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.signals.find('T'), std::string::npos) << o.signals;
}

}  // namespace
