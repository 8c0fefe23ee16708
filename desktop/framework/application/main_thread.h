// The main thread owns every GTK and WebKit object. Other threads post closures to it.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace framework {

// True on the thread that built the application (the thread that runs the event loop).
bool is_main_thread();

// Queues `task` to run once on the main thread's event loop. False when the loop has ended
// (the task is then dropped without running).
bool post_to_main(std::function<void()> task);

// Runs `fn` on the main thread and returns its result: directly when called there, else by
// posting it and waiting. `gone` is returned when the loop has ended.
template <typename R>
R run_on_main(std::function<R()> fn, R gone) {
    if (is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); })) return gone;
    return future.get();
}

namespace detail {
// Records the calling thread as the main thread.
void set_main_thread();
// Marks the event loop as ended: later posts fail.
void end_main_loop();
}  // namespace detail

}  // namespace framework
