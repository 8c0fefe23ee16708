// The user's idle time from an X server's screen-saver extension.
#include "idle_time.h"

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

TEST(IdleTime, ReadFromARunningServer) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    int number = 300 + getpid() % 500;
    std::string socket;
    for (;; number++) {
        socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0) break;
    }
    std::string display = ":" + std::to_string(number);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0",
              "320x200x24", static_cast<char*>(nullptr));
        _exit(127);
    }
    DisplayVariable set(display.c_str());
    double seconds = -1;
    int result = -1;
    // Bounded: the server needs a moment before it accepts connections.
    for (int attempt = 0; attempt < 500 && result != 0; attempt++) {
        result = seconds_since_last_input(&seconds);
        if (result != 0) usleep(20000);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_EQ(result, 0) << "no idle time from Xvfb on " << display << " within 10 s";
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 300.0) << "a server started just now reports a short idle time";
}

}  // namespace
