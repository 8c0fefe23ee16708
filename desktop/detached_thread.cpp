/*
 * Runs `body` on a detached POSIX thread: the function moves to the heap, run_body adopts the
 * pointer and frees it after the call, and a failed pthread_create frees it here and ends the app
 * with status 101.
 */
#include "detached_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr int spawn_failure_status = 101;

void* run_body(void* data) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
    (*body)();
    return nullptr;
}

}  // namespace

void spawn_detached_or_exit(const framework::AppHandle& app, std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, run_body, owned);
    if (error != 0) {
        delete owned;
        std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(error));
        std::fflush(stderr);
        app.exit(spawn_failure_status);
        return;
    }
    pthread_detach(thread);
}
