// Work off the main thread: asynchronous tasks and blocking jobs on GLib's thread pool.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "application/result.h"

namespace framework {

// Runs `task` on a worker thread of the pool. Nothing waits for it; it may block.
void spawn_task(std::function<void()> task);

// Runs `job` on a worker thread and hands its result to `done` on the main thread. A job
// that ends by an exception hands over an error instead.
template <typename T>
void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> done);

namespace detail {
// Runs `work` on a worker thread, then `finish` on the main thread.
void run_in_pool(std::function<void()> work, std::function<void()> finish);
}  // namespace detail

template <typename T>
void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> done) {
    auto slot = std::make_shared<std::unique_ptr<Result<T>>>();
    detail::run_in_pool(
        [slot, job = std::move(job)] {
            try {
                *slot = std::make_unique<Result<T>>(job());
            } catch (const std::exception& error) {
                *slot = std::make_unique<Result<T>>(Error{error.what()});
            } catch (...) {
                *slot = std::make_unique<Result<T>>(Error{"the job ended abnormally"});
            }
        },
        [slot, done = std::move(done)] { done(std::move(**slot)); });
}

}  // namespace framework
