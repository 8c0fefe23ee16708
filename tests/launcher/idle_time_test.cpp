// The user's idle time from an X server's screen-saver extension, over a connection that never
// makes its caller wait on the server: real Xvfb servers (Unix socket and TCP, with and without
// a cookie, stopped with SIGSTOP) and listeners that accept and then say nothing.
#include "idle_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scoped_variable.h"

namespace {

double now_s() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A fresh source, closed afterwards.
struct Source {
    Source() { idle_source_open(&source); }
    ~Source() { idle_source_close(&source); }
    // Asks once; answers what the query answered and how long it took.
    int ask(double* seconds, double* took) {
        double start = now_s();
        int result = seconds_since_last_input(&source, seconds);
        *took = now_s() - start;
        return result;
    }
    // Asks every 20 ms until an answer comes, for `limit` seconds at most.
    int ask_until_answered(double* seconds, double limit) {
        double end = now_s() + limit;
        for (;;) {
            if (seconds_since_last_input(&source, seconds) == 0) return 0;
            if (now_s() > end) return -1;
            usleep(20000);
        }
    }
    // Asks every 50 ms for `duration` seconds, expecting no answer; answers the longest a
    // query took.
    double ask_unanswered_for(double duration) {
        double longest = 0;
        for (double end = now_s() + duration; now_s() < end; usleep(50000)) {
            double seconds = -1;
            double took = 0;
            EXPECT_EQ(ask(&seconds, &took), -1);
            longest = std::max(longest, took);
        }
        return longest;
    }
    idle_source source;
};

// A display number with neither a socket nor a lock file nor a TCP listener.
int free_display_number() {
    for (int number = 300 + getpid() % 500;; number++) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (free) return number;
    }
}

TEST(IdleTime, UnknownWithoutAReachableDisplay) {
    const char* names[] = {nullptr,       "",     ":987654",         "nonsense",
                           "unix/host:0", ":0.x", "some-host-name:0"};
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "(unset)");
        ScopedVariable display("DISPLAY", name);
        Source source;
        double seconds = -1;
        EXPECT_EQ(seconds_since_last_input(&source.source, &seconds), -1);
    }
    // A display number nobody serves: refused at once, and not asked again before the back-off.
    ScopedVariable display("DISPLAY", (":" + std::to_string(free_display_number())).c_str());
    Source source;
    double seconds = -1;
    double took = 0;
    EXPECT_EQ(source.ask(&seconds, &took), -1);
    EXPECT_EQ(source.source.fd, -1);
    EXPECT_EQ(source.ask(&seconds, &took), -1);
    EXPECT_EQ(source.source.fd, -1) << "a second attempt within the back-off";
}

// An Xvfb server of the test's own; `auth` names a cookie file it demands, `tcp` lets it
// listen on TCP as well.
class XServer {
  public:
    explicit XServer(const std::string& auth = "", bool tcp = false) {
        int number = free_display_number();
        this->number = number;
        display = ":" + std::to_string(number);
        socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
        std::vector<std::string> args = {"Xvfb", display, tcp ? "-listen" : "-nolisten", "tcp"};
        if (!auth.empty()) args.insert(args.end(), {"-auth", auth});
        args.insert(args.end(), {"-screen", "0", "320x200x24"});
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv("/usr/bin/Xvfb", argv.data());
            _exit(127);
        }
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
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
    void stop() const { kill(pid_, SIGSTOP); }
    void resume() const { kill(pid_, SIGCONT); }
    std::string display;
    int number = 0;

  private:
    std::string socket_;
    pid_t pid_ = -1;
};

#define NEED_XVFB() \
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed"

// A running Xvfb named by DISPLAY, which has answered a first query of `source`.
class RunningServer : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_XVFB();
        ASSERT_TRUE(server.wait_ready()) << "Xvfb on " << server.display << " did not start";
        display = std::make_unique<ScopedVariable>("DISPLAY", server.display.c_str());
        ASSERT_EQ(source.ask_until_answered(&seconds, 10), 0) << "no idle time from Xvfb";
    }
    XServer server;
    std::unique_ptr<ScopedVariable> display;
    Source source;
    double seconds = -1;
};

TEST_F(RunningServer, ReadOverOneConnectionKeptOpen) {
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 300.0) << "a server started just now reports a short idle time";
    int connection = source.source.fd;
    for (int query = 0; query < 5; query++) {
        ASSERT_EQ(source.ask_until_answered(&seconds, 10), 0);
        EXPECT_EQ(source.source.fd, connection) << "query " << query << " connected afresh";
    }
}

TEST(IdleTime, ReadOverTcp) {
    NEED_XVFB();
    XServer server("", true);
    ASSERT_TRUE(server.wait_ready()) << "Xvfb on " << server.display << " did not start in 10 s";
    struct Case {
        const char* host;
        sa_family_t family;
    } cases[] = {{"127.0.0.1", AF_INET},
                 {"localhost", AF_INET},
                 {"tcp/localhost", AF_INET},
                 {"[::1]", AF_INET6}};
    for (const Case& c : cases) {
        std::string name = c.host + (":" + std::to_string(server.number) + ".0");
        SCOPED_TRACE(name);
        ScopedVariable display("DISPLAY", name.c_str());
        Source source;
        double seconds = -1;
        EXPECT_EQ(source.ask_until_answered(&seconds, 10), 0);
        struct sockaddr_storage peer;
        socklen_t length = sizeof peer;
        ASSERT_EQ(getpeername(source.source.fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_EQ(peer.ss_family, c.family);
    }
}

// The server demands a cookie: the one in the authority file opens it, none is refused silently.
TEST(IdleTime, CookieFromTheAuthorityFile) {
    NEED_XVFB();
    char cookies[] = "/tmp/idle-auth-XXXXXX";
    int fd = mkstemp(cookies);
    ASSERT_GE(fd, 0);
    close(fd);
    XServer server(cookies);
    ASSERT_TRUE(server.wait_ready()) << "Xvfb on " << server.display << " did not start in 10 s";
    std::string add = "xauth -q -f " + std::string(cookies) + " add " + server.display +
                      " . 0123456789abcdef0123456789abcdef";
    ASSERT_EQ(system(add.c_str()), 0);
    ScopedVariable display("DISPLAY", server.display.c_str());
    struct Case {
        const char* authority;
        int answer;
    } cases[] = {{cookies, 0}, {"/nonexistent", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority);
        ScopedVariable authority("XAUTHORITY", c.authority);
        char captured[] = "/tmp/idle-stderr-XXXXXX";
        int capture = mkstemp(captured);
        ASSERT_GE(capture, 0);
        int saved = dup(2);
        dup2(capture, 2);
        Source source;
        double seconds = -1;
        int result = source.ask_until_answered(&seconds, c.answer == 0 ? 10 : 0.5);
        dup2(saved, 2);
        close(saved);
        struct stat written;
        fstat(capture, &written);
        close(capture);
        unlink(captured);
        EXPECT_EQ(result, c.answer);
        EXPECT_EQ(written.st_size, 0) << "something reached standard error";
    }
    unlink(cookies);
}

// Listens where an X server would and accepts every connection, then says nothing more than
// `greeting`. Counts the connections it accepted and the most that were open at once.
class SilentServer {
  public:
    SilentServer(bool tcp, std::string greeting) : greeting_(std::move(greeting)) {
        number = free_display_number();
        if (tcp) {
            display = "127.0.0.1:" + std::to_string(number);
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            display = ":" + std::to_string(number);
            path_ = "/tmp/.X11-unix/X" + std::to_string(number);
            mkdir("/tmp/.X11-unix", 01777);
            listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
            bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        bound_ = bound_ && listen(listener_, 16) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        done_ = true;
        thread_.join();
        for (int fd : open_) close(fd);
        close(listener_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    int accepted() const { return accepted_; }
    int most_open() const { return most_open_; }
    std::string display;
    int number = 0;

  private:
    void serve() {
        while (!done_) {
            std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
            for (int fd : open_) watched.push_back({fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 20) <= 0) continue;
            for (size_t i = 1; i < watched.size(); i++) {
                // Requests are read and ignored; the end of the stream is the client closing.
                char request[512];
                if (watched[i].revents != 0 &&
                    recv(watched[i].fd, request, sizeof request, MSG_DONTWAIT) == 0) {
                    close(watched[i].fd);
                    open_.erase(std::find(open_.begin(), open_.end(), watched[i].fd));
                }
            }
            if (watched[0].revents & POLLIN) {
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                if (!greeting_.empty()) (void)!write(fd, greeting_.data(), greeting_.size());
                open_.push_back(fd);
                accepted_++;
                most_open_ = std::max<int>(most_open_, static_cast<int>(open_.size()));
            }
        }
    }
    std::string greeting_;
    std::string path_;
    int listener_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::vector<int> open_;
    std::atomic<int> accepted_{0};
    std::atomic<int> most_open_{0};
};

// The first 8 bytes of an accepted setup that announces 100 more words, which never come.
const std::string HALF_A_SETUP("\x01\x00\x0b\x00\x00\x00\x64\x00", 8);

// Each query returns quickly and unanswered; the connection is dropped once it has been stuck
// for IDLE_STUCK_NS and made again after the back-off, never two at a time.
TEST(IdleTime, ServerThatNeverAnswersHoldsNothingUp) {
    struct Case {
        const char* name;
        bool tcp;
        std::string greeting;
    } cases[] = {{"Unix socket, silent", false, ""},
                 {"TCP, silent", true, ""},
                 {"Unix socket, hangs mid-reply", false, HALF_A_SETUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentServer server(c.tcp, c.greeting);
        ASSERT_TRUE(server.bound());
        ScopedVariable display("DISPLAY", server.display.c_str());
        Source source;
        // Past the stuck limit and the first back-off, with room for a loaded machine.
        double longest = source.ask_unanswered_for((IDLE_STUCK_NS + IDLE_RETRY_NS) / 1e9 + 2);
        EXPECT_LT(longest, 0.5) << "a query waited on the server";
        EXPECT_EQ(server.most_open(), 1) << "attempts piled up";
        EXPECT_GE(server.accepted(), 2) << "the stuck connection was not tried again";
    }
}

// A stopped server answers nothing; the queries return unanswered, and once it runs again the
// answers come back.
TEST_F(RunningServer, StoppedServerHoldsNothingUpAndIsReadAgainOnceItRuns) {
    server.stop();
    double longest = source.ask_unanswered_for((IDLE_STUCK_NS + IDLE_RETRY_NS) / 1e9 + 1);
    EXPECT_LT(longest, 0.5) << "a query waited on the stopped server";
    server.resume();
    EXPECT_EQ(source.ask_until_answered(&seconds, (IDLE_RETRY_MAX_NS / 1e9) + 10), 0)
        << "no answer after the server ran again";
}

}  // namespace
