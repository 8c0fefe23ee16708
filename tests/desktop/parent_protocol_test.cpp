// The parent line protocol over real pipes and a real pseudo-terminal.
#include "parent_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies of the two refusal messages as std::string, so EXPECT_EQ compares contents. In the cases
// below, unreadable answers a line that starts with "ok " but breaks the port or token rules, and
// open_from_app covers every other failure.
const std::string open_from_app(open_from_app_message);
const std::string unreadable(unreadable_answer_message);

// A parent at the other end of two pipes: it reads the shell's requests and writes answers.
class ParentProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        // With SIGPIPE ignored, a write to a pipe with no reader returns an error instead of
        // ending the test process; WriteFailureRefuses depends on this.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(pipe(to_shell_), 0);
        ASSERT_EQ(pipe(from_shell_), 0);
        // The read end the test drains is non-blocking, so requests() returns on an empty pipe
        // instead of waiting.
        ASSERT_EQ(fcntl(from_shell_[0], F_SETFL, O_NONBLOCK), 0);
        // The shell reads answers from to_shell_ and writes requests into from_shell_; streams_ is
        // built only after both pipes exist.
        streams_.emplace(to_shell_[0], from_shell_[1]);
    }
    void TearDown() override {
        // Ends already set to -1 are skipped, so no descriptor is closed twice.
        for (int fd : {to_shell_[0], to_shell_[1], from_shell_[0], from_shell_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    void answer(const std::string& bytes) {
        // A write larger than the pipe holds blocks until the shell reads, which is why the 64 MiB
        // test writes from its own thread.
        ASSERT_EQ(write(to_shell_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close_answers() {
        // Closing the only write end lets the shell's next read see end of input; -1 keeps
        // TearDown from closing it again.
        close(to_shell_[1]);
        to_shell_[1] = -1;
    }
    // Whatever the shell has written so far.
    std::string requests() {
        std::string out;
        char chunk[256];
        // The loop stops at -1 (nothing left, EAGAIN) or 0 (writer closed); draining means each
        // call returns only what arrived since the previous one.
        ssize_t n;
        while ((n = read(from_shell_[0], chunk, sizeof chunk)) > 0) out.append(chunk, n);
        return out;
    }
    bool request_arrives_within(int milliseconds) {
        // poll returns 1 once data waits and 0 on timeout, without consuming it, so requests() can
        // still check the bytes afterwards.
        pollfd p{from_shell_[0], POLLIN, 0};
        return poll(&p, 1, milliseconds) == 1;
    }

    int to_shell_[2] = {-1, -1};
    int from_shell_[2] = {-1, -1};
    // Optional so it can be built in SetUp after pipe() fills the descriptors.
    std::optional<ParentStreams> streams_;
    Shell shell_;
};

struct AnswerCase {
    std::string answer;
    // A nonzero port means the request must succeed with that port and token.
    std::uint16_t port;  // 0: the request fails with `message`
    std::string token_or_message;
};

std::string repeat(const std::string& unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

TEST_F(ParentProtocol, AnswerGrammar) {
    // token255 is 255 bytes; the row with one more 'a' is refused, so 255 is the longest token
    // these rows accept.
    const std::string token255 = repeat("a", 254) + ".";
    const std::string accented = "é" + repeat("x", 299);  // 300 characters, 301 bytes
    // Rows pin the grammar: a decimal port from 1 to 65535, leading zeros allowed, no sign; single
    // spaces between fields; a token of lowercase letters, digits and dots; trailing carriage
    // returns before the line feed dropped; an err message kept with its spaces, cut at 300
    // characters; lowercase ok or err with a body, else open_from_app.
    const std::vector<AnswerCase> cases = {
        {"ok 8080 abc.123\r\n", 8080, "abc.123"},
        {"ok 8080 0123456789abcdef.\n", 8080, "0123456789abcdef."},
        {"ok 00080 ab\n", 80, "ab"},
        {"ok 65535 ab\n", 65535, "ab"},
        {"ok 1 ab\r\r\r\n", 1, "ab"},
        {"ok 8080 " + token255 + "\n", 8080, token255},
        {"ok 8080 " + token255 + "a\n", 0, unreadable},
        {"ok 65536 ab\n", 0, unreadable},
        {"ok 99999 ab\n", 0, unreadable},
        {"ok 123456 ab\n", 0, unreadable},
        {"ok 0 ab\n", 0, unreadable},
        {"ok +8080 ab\n", 0, unreadable},
        {"ok -1 ab\n", 0, unreadable},
        {"ok 8080\n", 0, unreadable},
        {"ok 8080 \n", 0, unreadable},
        {"ok  8080 ab\n", 0, unreadable},
        {"ok 8080 ab cd\n", 0, unreadable},
        {"ok 8080 ab \n", 0, unreadable},
        {"ok 8080 ab\t\n", 0, unreadable},
        {"ok 8080 aB\n", 0, unreadable},
        {"ok 8080 a-b\n", 0, unreadable},
        {"ok 8080 ab\rc\n", 0, unreadable},
        {"ok \n", 0, unreadable},
        {"err Mirel is busy.\n", 0, "Mirel is busy."},
        {"err  spaced \r\n", 0, " spaced "},
        {"err " + accented + "\n", 0, accented},
        {"err " + accented + "yz\n", 0, accented},
        {"err x\r\r\n", 0, "x"},
        {"ok\n", 0, open_from_app},
        {"err\n", 0, open_from_app},
        {"err \n", 0, open_from_app},
        {"ERR x\n", 0, open_from_app},
        {"OK 8080 ab\n", 0, open_from_app},
        {"\n", 0, open_from_app},
        {"\r\r\r\n", 0, open_from_app},
        {"ticket 8080 ab\n", 0, open_from_app},
        // Longer than any usable answer: only the start is kept, and the line still means what
        // it says as a whole. The kept part ends after 4 KiB, and the pipe is read 4 KiB at a
        // time, so the two-byte characters after "err x" straddle both boundaries.
        {"err " + repeat("x", 20000) + "\n", 0, repeat("x", 300)},
        {"err x" + repeat("\xc3\xa9", 10000) + "\n", 0, "x" + repeat("\xc3\xa9", 299)},
        {"err x" + repeat("\r", 20000) + "\n", 0, "x"},
        {"err x" + repeat("\r", 20000) + "y\r\n", 0, "x" + repeat("\r", 299)},
        {"ok 8080 ab" + repeat("\r", 20000) + "\n", 8080, "ab"},
        {"ok 8080 ab" + repeat("\r", 20000) + "c\r\n", 0, unreadable},
        {"ok 8080 " + repeat("a", 20000) + "\n", 0, unreadable},
        {"err " + repeat("x", 20000) + "\xff\n", 0, open_from_app},
        {"err " + repeat("x", 20000) + "\xe2\x82\n", 0, open_from_app},
        {"ERR " + repeat("x", 20000) + "\n", 0, open_from_app},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE("answer: " + c.answer);
        // Reset before each row, so a success must store the answered port and a failure must
        // leave 4321.
        core_port = 4321;
        answer(c.answer);
        Outcome<Ticket> result = request_ticket(shell_, *streams_);
        // Every row makes exactly one request, refused or not, and each answer is consumed in full
        // so the next row starts in step.
        EXPECT_EQ(requests(), "ticket\n");
        if (c.port != 0) {
            ASSERT_TRUE(result.ok()) << result.message();
            EXPECT_EQ(result.value().port, c.port);
            EXPECT_EQ(result.value().token, c.token_or_message);
            EXPECT_EQ(core_port.load(), c.port);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.message(), c.token_or_message);
            EXPECT_EQ(core_port.load(), 4321);
        }
    }
}

TEST_F(ParentProtocol, AnswerLongerThanThePipeIsReadThroughAndTheNextPairs) {
    // 64 MiB with no line feed, more than any pipe holds: the parent writes while the shell
    // reads, and the line after it answers the next request.
    std::thread parent([this] {
        // The shell reads the head of the line, keeps 300 characters and discards the rest up to
        // the line feed while this thread is still writing.
        answer("err ");
        const std::string piece(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) answer(piece);
        // The line after the long one must stay buffered for the second request, so reading stops
        // at the first line feed.
        answer("\nok 7 ab\n");
    });
    Outcome<Ticket> first = request_ticket(shell_, *streams_);
    parent.join();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.message(), repeat("x", 300));
    EXPECT_EQ(request_ticket(shell_, *streams_).value().token, "ab");
    EXPECT_EQ(requests(), "ticket\nticket\n");
}

TEST_F(ParentProtocol, TerminalInputFailsWithoutWriting) {
    int terminal, device;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    ParentStreams from_terminal(device, from_shell_[1]);
    Outcome<Ticket> result = request_ticket(shell_, from_terminal);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), open_from_app);
    EXPECT_EQ(requests(), "");
    close(terminal);
    close(device);
}

TEST_F(ParentProtocol, ParentGoneBeforeAnswering) {
    // The request is still written before the shell finds that no answer can come.
    close_answers();
    Outcome<Ticket> result = request_ticket(shell_, *streams_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), open_from_app);
    EXPECT_EQ(requests(), "ticket\n");
}

TEST_F(ParentProtocol, AnswerEndedByEndOfInputIsAccepted) {
    answer("ok 8080 ab");
    close_answers();
    Outcome<Ticket> result = request_ticket(shell_, *streams_);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result.value().token, "ab");
    // Nothing more comes: the next exchange fails but is still made.
    Outcome<std::string> next = ask_parent(shell_.request_lock, *streams_, "browser");
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(requests(), "ticket\nbrowser\n");
}

TEST_F(ParentProtocol, AnswersWrittenAtOncePairWithRequestsInOrder) {
    // All three answers wait in the pipe together; each exchange takes exactly one line, in order.
    answer("ok 1 aa\nerr second\nok 3 cc\n");
    EXPECT_EQ(request_ticket(shell_, *streams_).value().token, "aa");
    Outcome<std::string> browser = ask_parent(shell_.request_lock, *streams_, "browser");
    EXPECT_EQ(browser.value(), "err second\n");
    EXPECT_EQ(request_ticket(shell_, *streams_).value().token, "cc");
    EXPECT_EQ(requests(), "ticket\nbrowser\nticket\n");
}

TEST_F(ParentProtocol, InvalidUtf8IsRefusedAndTheNextExchangeWorks) {
    // Each answer carries bytes that are not valid UTF-8; each is refused whole, and the pipe
    // stays in step so the final valid answer comes back unchanged.
    for (const char* bad : {"err \xff\n", "err \xc0\xaf\n", "err \xed\xa0\x80\n", "err \xe2\x82\n",
                            "err \xf4\x90\x80\x80\n"}) {
        SCOPED_TRACE(bad);
        answer(bad);
        Outcome<Ticket> result = request_ticket(shell_, *streams_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), open_from_app);
    }
    answer("err \xf0\x9f\x98\x80 \xe2\x80\xa8\n");
    EXPECT_EQ(request_ticket(shell_, *streams_).message(), "\xf0\x9f\x98\x80 \xe2\x80\xa8");
}

TEST_F(ParentProtocol, PoisonedRequestLockRefusesWithoutWriting) {
    try {
        // The guard is released while the throw unwinds; after that request_ticket refuses without
        // writing, so the waiting answer is never read.
        auto held = shell_.request_lock.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    answer("ok 8080 ab\n");
    Outcome<Ticket> result = request_ticket(shell_, *streams_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), open_from_app);
    EXPECT_EQ(requests(), "");
}

TEST_F(ParentProtocol, WriteFailureRefuses) {
    // The only reader of the requests pipe is gone, so the shell's write fails (SIGPIPE is
    // ignored) and it refuses; requests() is not called because its descriptor is -1.
    close(from_shell_[0]);
    from_shell_[0] = -1;
    answer("ok 8080 ab\n");
    Outcome<Ticket> result = request_ticket(shell_, *streams_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), open_from_app);
}

// Does nothing; it only lets SIGUSR1 interrupt a blocking read instead of ending the process.
void ignore_signal(int) {}

TEST_F(ParentProtocol, InterruptedReadIsRetried) {
    struct sigaction action = {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the read returns EINTR
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::optional<Outcome<Ticket>> result;
    std::thread asker([&] { result.emplace(request_ticket(shell_, *streams_)); });
    // The request's arrival shows the asker is inside request_ticket; the sleep gives it time to
    // block in read before the signal.
    ASSERT_TRUE(request_arrives_within(5000));
    usleep(100 * 1000);
    // Sent to the asker thread, so its own read is the one interrupted.
    pthread_kill(asker.native_handle(), SIGUSR1);
    usleep(50 * 1000);
    answer("ok 8080 ab\n");
    asker.join();
    // Restores the earlier handler so later tests see the usual SIGUSR1 behaviour.
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(result->ok()) << result->message();
    EXPECT_EQ(result->value().token, "ab");
}

TEST_F(ParentProtocol, ConcurrentRequestsNeverInterleave) {
    std::optional<Outcome<Ticket>> first, second;
    std::thread a([&] { first.emplace(request_ticket(shell_, *streams_)); });
    std::thread b([&] { second.emplace(request_ticket(shell_, *streams_)); });
    ASSERT_TRUE(request_arrives_within(5000));
    // Gives the second thread time to reach request_ticket, so a missing lock would show up as two
    // requests here.
    usleep(200 * 1000);
    // The second request waits until the first answer has been read in full.
    EXPECT_EQ(requests(), "ticket\n");
    answer("ok 1 aa\n");
    ASSERT_TRUE(request_arrives_within(5000));
    EXPECT_EQ(requests(), "ticket\n");
    answer("ok 2 bb\n");
    a.join();
    b.join();
    ASSERT_TRUE(first->ok() && second->ok());
    std::vector<std::string> tokens = {first->value().token, second->value().token};
    // Sorted because which thread gets which answer is not fixed.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<std::string>{"aa", "bb"}));
}

// The process's own standard streams, in a child whose descriptors 0 and 1 are replaced.
int run_in_child_on_standard_streams(int input, int output, int (*body)()) {
    pid_t child = fork();
    if (child == 0) {
        // Exit code 100 marks a failed dup2; _exit skips the atexit handlers and stdio flushing
        // copied from the parent process.
        if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 200 when the child did not exit normally, for example when killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(ParentProtocol, StandardStreamsOfTheProcess) {
    answer("ok 8080 ab\nerr cannot open\nok 9090 cd\n");
    // The captureless lambda converts to a function pointer. The one-argument request_ticket uses
    // descriptors 0 and 1; request_open_in_browser takes the middle answer, and core_port ends at
    // 9090 from the last ticket.
    int status = run_in_child_on_standard_streams(to_shell_[0], from_shell_[1], [] {
        Shell shell;
        Outcome<Ticket> first = request_ticket(shell);
        request_open_in_browser(shell);
        Outcome<Ticket> second = request_ticket(shell);
        bool right = first.ok() && first.value().port == 8080 && second.ok() &&
                     second.value().token == "cd" && core_port.load() == 9090;
        return right ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(requests(), "ticket\nbrowser\nticket\n");
}

TEST_F(ParentProtocol, StandardInputOnATerminal) {
    int terminal, device;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    int status = run_in_child_on_standard_streams(device, from_shell_[1], [] {
        Shell shell;
        Outcome<Ticket> result = request_ticket(shell);
        request_open_in_browser(shell);
        return !result.ok() && result.message() == open_from_app_message ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(requests(), "");
    close(terminal);
    close(device);
}

}  // namespace
