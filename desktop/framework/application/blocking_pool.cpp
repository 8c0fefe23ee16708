/*
 * Runs work on GLib's thread pool through a GTask and finishes it on the main context. run_in_pool
 * boxes both closures in a PoolWork owned by the task as its data. run_work calls `work` on a pool
 * thread and returns a result, and that makes GTask call finish_work on the main context, where
 * `finish` runs. spawn_task passes no finish.
 */
#include "application/blocking_pool.h"

#include <gio/gio.h>

namespace framework {

namespace {

struct PoolWork {
    std::function<void()> work;
    std::function<void()> finish;
};

void free_work(gpointer data) {
    delete static_cast<PoolWork*>(data);
}

void run_work(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<PoolWork*>(data);
    if (work->work) work->work();
    // Returning a value is what completes the task and queues finish_work; without it `finish`
    // never runs.
    g_task_return_boolean(task, TRUE);
}

void finish_work(GObject*, GAsyncResult* result, gpointer) {
    auto* work = static_cast<PoolWork*>(g_task_get_task_data(G_TASK(result)));
    if (work->finish) work->finish();
}

}  // namespace

namespace detail {

void run_in_pool(std::function<void()> work, std::function<void()> finish) {
    // The task's callback runs in the main context, which the main thread's loop iterates.
    GTask* task = g_task_new(nullptr, nullptr, finish_work, nullptr);
    // free_work deletes the PoolWork when the task is finalized, after finish_work has used it.
    g_task_set_task_data(task, new PoolWork{std::move(work), std::move(finish)}, free_work);
    g_task_run_in_thread(task, run_work);
    // The running task holds its own reference until it completes, so ours can be dropped at once.
    g_object_unref(task);
}

}  // namespace detail

void spawn_task(std::function<void()> task) {
    detail::run_in_pool(std::move(task), nullptr);
}

}  // namespace framework
