// Which descriptors the child gets: 0 to 2 always (even when close-on-exec here), 3 only
// when handed over, nothing else.
#include "child_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "launcher_state.h"

namespace {

const char kListDescriptors[] =
    "echo start >&2; for fd in 0 1 2 3 4 5 6 7 8 9; do "
    "[ -e /proc/self/fd/$fd ] && echo $fd >&2; done; [ -e /proc/self/fd/3 ] && cat <&3 >&2; "
    "exit 0";

// Runs the script under /bin/sh with the launcher's file actions, descriptor 2 replaced by
// a close-on-exec pipe and an inheritable stray descriptor open; answers what it wrote.
std::string run_child(int secret_fd) {
    // The test's own descriptors sit high and close-on-exec; the stray one takes the lowest
    // free number, usually 3.
    int pipe_ends[2];
    EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    int err_read = fcntl(pipe_ends[0], F_DUPFD_CLOEXEC, 20);
    int err_write = fcntl(pipe_ends[1], F_DUPFD_CLOEXEC, 20);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    int saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 20);
    int stray = open("/dev/null", O_RDONLY);
    EXPECT_GE(stray, 0);
    EXPECT_EQ(dup2(err_write, 2), 2);
    EXPECT_EQ(fcntl(2, F_SETFD, FD_CLOEXEC), 0);
    close(err_write);

    posix_spawn_file_actions_t actions;
    EXPECT_EQ(child_file_actions(&actions), 0);
    if (secret_fd >= 0) {
        EXPECT_EQ(posix_spawn_file_actions_adddup2(&actions, secret_fd, 3), 0);
    }
    const char* argv[] = {"/bin/sh", "-c", kListDescriptors, nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t pid = 0;
    int error = spawn_child("/bin/sh", &actions, secret_fd >= 0, const_cast<char**>(argv),
                            const_cast<char**>(envp), &pid);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(stray);
    EXPECT_EQ(error, 0);
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_EQ(exit_status(wait_status), 0);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(err_read, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    close(err_read);
    return out;
}

TEST(ChildStart, OnlyTheStandardDescriptorsReachTheChild) {
    EXPECT_EQ(run_child(-1), "start\n0\n1\n2\n");
}

TEST(ChildStart, TheSecretDescriptorArrivesAsThree) {
    int secret[2];
    ASSERT_EQ(pipe2(secret, O_CLOEXEC), 0);
    ASSERT_EQ(write(secret[1], "abc", 3), 3);
    close(secret[1]);
    EXPECT_EQ(run_child(secret[0]), "start\n0\n1\n2\n3\nabc");
    close(secret[0]);
}

TEST(ChildStart, ExitStatusFromWaitStatus) {
    EXPECT_EQ(exit_status(0), 0);
    EXPECT_EQ(exit_status(42 << 8), 42);
    EXPECT_EQ(exit_status(SIGTERM), 143);
    EXPECT_EQ(exit_status(SIGKILL), 137);
    EXPECT_EQ(exit_status((SIGSTOP << 8) | 0x7f), 70);  // stopped
}

}  // namespace
