// The user's idle time from an X server's screen-saver extension.
#include "idle_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Sets DISPLAY for one test and puts the old value back.
class DisplayVariable {
  public:
    explicit DisplayVariable(const char* value) {
        const char* old = getenv("DISPLAY");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv("DISPLAY", value, 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~DisplayVariable() {
        if (had_) {
            setenv("DISPLAY", old_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

  private:
    bool had_ = false;
    std::string old_;
};

TEST(IdleTime, UnknownWithoutAReachableDisplay) {
    double seconds = -1;
    {
        DisplayVariable unset(nullptr);
        EXPECT_EQ(seconds_since_last_input(&seconds), -1);
    }
    {
        DisplayVariable empty("");
        EXPECT_EQ(seconds_since_last_input(&seconds), -1);
    }
    {
        DisplayVariable nobody(":987654");
        EXPECT_EQ(seconds_since_last_input(&seconds), -1);
    }
}

// An Xvfb server of the test's own on a free display; `auth` names a cookie file it demands.
class XServer {
  public:
    explicit XServer(const std::string& auth = "") {
        int number = 300 + getpid() % 500;
        for (;; number++) {
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0) break;
        }
        display = ":" + std::to_string(number);
        socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (auth.empty()) {
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0",
                      "320x200x24", static_cast<char*>(nullptr));
            } else {
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-auth",
                      auth.c_str(), "-screen", "0", "320x200x24", static_cast<char*>(nullptr));
            }
            _exit(127);
        }
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Bounded: the server needs a moment before it accepts connections.
    bool wait_ready() const {
        for (int attempt = 0; attempt < 500; attempt++) {
            if (access(socket_.c_str(), F_OK) == 0) return true;
            usleep(20000);
        }
        return false;
    }
    std::string display;

  private:
    std::string socket_;
    pid_t pid_ = -1;
};

TEST(IdleTime, ReadFromARunningServer) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    XServer server;
    ASSERT_TRUE(server.wait_ready()) << "Xvfb on " << server.display << " did not start in 10 s";
    DisplayVariable set(server.display.c_str());
    double seconds = -1;
    int result = -1;
    for (int attempt = 0; attempt < 100 && result != 0; attempt++) {
        result = seconds_since_last_input(&seconds);
        if (result != 0) usleep(20000);
    }
    ASSERT_EQ(result, 0) << "no idle time from Xvfb on " << server.display;
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 300.0) << "a server started just now reports a short idle time";
}

TEST(IdleTime, RefusedConnectionIsUnknownAndSilent) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    char cookies[] = "/tmp/idle-auth-XXXXXX";
    int fd = mkstemp(cookies);
    ASSERT_GE(fd, 0);
    close(fd);
    XServer server(cookies);
    ASSERT_TRUE(server.wait_ready()) << "Xvfb on " << server.display << " did not start in 10 s";
    std::string cookie = "add " + server.display + " . 0123456789abcdef0123456789abcdef";
    std::string command = std::string("xauth -q -f ") + cookies + " " + cookie;
    ASSERT_EQ(system(command.c_str()), 0);
    DisplayVariable set(server.display.c_str());
    setenv("XAUTHORITY", "/nonexistent", 1);
    char captured[] = "/tmp/idle-stderr-XXXXXX";
    int capture = mkstemp(captured);
    ASSERT_GE(capture, 0);
    int saved = dup(2);
    dup2(capture, 2);
    double seconds = -1;
    int result = seconds_since_last_input(&seconds);
    dup2(saved, 2);
    close(saved);
    unsetenv("XAUTHORITY");
    struct stat written;
    fstat(capture, &written);
    close(capture);
    unlink(captured);
    unlink(cookies);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(written.st_size, 0) << "the refusal reached standard error";
}

}  // namespace
