#include "main_thread.h"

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
    auto* data = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, data, free_task);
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
