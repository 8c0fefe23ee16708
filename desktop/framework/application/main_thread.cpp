#include "application/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace framework {

namespace {

std::atomic<std::thread::id> main_thread_id{};
std::atomic<bool> loop_ended{false};

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool is_main_thread() {
    return std::this_thread::get_id() == main_thread_id.load();
}

bool post_to_main(std::function<void()> task) {
    if (loop_ended.load()) return false;
    // Always queued on the default context as a source of its own: g_main_context_invoke would
    // run the task at once on a calling thread that manages to acquire the context.
    auto* data = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, data, free_task);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

namespace detail {

void set_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

void end_main_loop() {
    loop_ended.store(true);
}

}  // namespace detail

}  // namespace framework
