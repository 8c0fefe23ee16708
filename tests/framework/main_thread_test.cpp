/*
 * Tests the rules for moving work between threads, using GLib's default main context as the main
 * thread. Each test first marks the test thread as main. Workers then post tasks or wait for
 * results, and blocking jobs run off the main thread. The test thread pumps the context with
 * run_until until a flag set by the posted code turns true. Results and thrown errors come back to
 * the main thread through a Result.
 */
#include "framework/application/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "framework/application/blocking_pool.h"

namespace {

// Runs the default main context until `done` or a 5 s limit.
void run_until(const bool& done) {
    // The 5 second limit turns a task that never runs into a failed expectation instead of a hung
    // test.
    gint64 limit = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < limit) {
        // The iteration does not block; when nothing was dispatched, the loop sleeps 1 ms so it
        // does not spin.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

class MainThread : public ::testing::Test {
  protected:
    // Marks the thread that runs the test body as the main thread, since is_main_thread and the
    // other calls are judged against this thread.
    void SetUp() override { framework::detail::set_main_thread(); }
};

}  // namespace

TEST_F(MainThread, PostedTasksRunOnTheMainThread) {
    bool done = false, on_main = false;
    // The worker is joined before the context is pumped, so the posted task can only run in
    // run_until on the test thread.
    std::thread([&] {
        EXPECT_FALSE(framework::is_main_thread());
        EXPECT_TRUE(framework::post_to_main([&] {
            on_main = framework::is_main_thread();
            done = true;
        }));
    }).join();
    run_until(done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(on_main);
}

TEST_F(MainThread, RunOnMainWaitsForTheResult) {
    int result = 0;
    bool done = false;
    // run_on_main blocks this worker until the main thread runs the function, so the test thread
    // must pump the context before joining; joining first would leave both threads waiting on each
    // other.
    std::thread worker([&] {
        result =
            framework::run_on_main<int>([] { return framework::is_main_thread() ? 7 : -1; }, 0);
        done = true;
    });
    run_until(done);
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(framework::run_on_main<int>([] { return 3; }, 0), 3);  // on the main thread: directly
}

TEST_F(MainThread, BlockingJobsReturnOnTheMainThread) {
    bool done = false, job_on_main = true, done_on_main = false;
    std::string value;
    // The first lambda runs on another thread, and the second receives its Result back on the main
    // thread once the context is pumped.
    framework::spawn_blocking<std::string>(
        [&] {
            job_on_main = framework::is_main_thread();
            return std::string("answer");
        },
        [&](framework::Result<std::string> result) {
            done_on_main = framework::is_main_thread();
            value = result.ok() ? result.value() : result.error().message;
            done = true;
        });
    run_until(done);
    EXPECT_FALSE(job_on_main);
    EXPECT_TRUE(done_on_main);
    EXPECT_EQ(value, "answer");
}

TEST_F(MainThread, AJobThatThrowsHandsOverAnError) {
    bool done = false;
    std::string message;
    // An exception thrown by the job reaches the completion as an error Result carrying the
    // exception's message.
    framework::spawn_blocking<int>([]() -> int { throw std::runtime_error("broken"); },
                                   [&](framework::Result<int> result) {
                                       message = result.ok() ? "ok" : result.error().message;
                                       done = true;
                                   });
    run_until(done);
    EXPECT_EQ(message, "broken");
}
