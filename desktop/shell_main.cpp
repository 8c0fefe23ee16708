/*
 * Starts the shell process in two calls. prepare_process makes sure standard descriptors 0 to 2
 * are open, ignores SIGPIPE and SIGXFSZ, and ties the process to its parent. shell_main registers
 * state, commands, the shortcut plugin, the menu listener and the setup hook on a builder. It then
 * builds the generated context on a thread with a large stack, and builds and runs the
 * application. Every start-up failure goes through fail_start, which prints one line to standard
 * error and exits with status 101.
 */
#include "shell_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "connect.h"
#include "detached_thread.h"
#include "framework/application/blocking_pool.h"
#include "framework/desktop_services/global_shortcut_plugin.h"
#include "generated_context.h"
#include "lifecycle.h"
#include "parent_protocol.h"
#include "parent_watch.h"
#include "quick_search/handler.h"
#include "setup.h"
#include "shell_state.h"

namespace {

constexpr int startup_failure_status = 101;
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// std::_Exit runs no atexit handlers or static destructors and need not flush streams, so standard
// error is flushed by hand first.
[[noreturn]] void fail_start(const std::string& report) {
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    std::_Exit(startup_failure_status);
}

struct ContextJob {
    const framework::EmbeddedAssets* assets;
    const framework::RgbaImage* icon;
    std::optional<framework::Context> context;
};

// Thread entry for pthread_create: every exception is caught so none leaves the thread function,
// and what() is printed when there is one. If no context was stored, fail_start ends the whole
// process from this worker thread.
void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = build_generated_context(*job->assets, *job->icon);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
    }
    if (!job->context) fail_start("failed to build the generated context during its creation");
    return nullptr;
}

// Runs build_generated_context on a thread with an 8 MiB stack instead of the caller's. `job`
// lives on this stack and the worker writes into it, so it is read only after a successful join.
framework::Context generated_context_on_own_thread(const framework::EmbeddedAssets& assets,
                                                   const framework::RgbaImage& icon) {
    ContextJob job{&assets, &icon, std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    int error = pthread_attr_init(&attributes);
    if (error == 0) error = pthread_attr_setstacksize(&attributes, context_thread_stack);
    if (error == 0) error = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    error = pthread_join(thread, nullptr);
    if (error != 0) fail_start(std::string("failed to join thread: ") + std::strerror(error));
    return std::move(*job.context);
}

}  // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Skips a descriptor that is open, or whose check failed with an error other than EBADF.
        // open returns the lowest free descriptor, and 0 to 2 are filled in order, so any other
        // result aborts.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", O_RDWR) != fd) std::abort();
    }
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
    // A write past the file size limit then fails with an error that the save reports, rather
    // than ending the shell.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) std::abort();
    end_with_parent();
}

bool dispatch_command(framework::Invocation& call) {
    if (call.command != "connect") return false;
    // The invocation is moved into the task, so after `true` the caller's `call` is left
    // moved-from; after `false` it is untouched.
    framework::spawn_task([call = std::move(call)]() mutable { connect(std::move(call)); });
    return true;
}

void handle_menu_event(const framework::AppHandle& app, const framework::MenuEvent& event) {
    if (event.id != "browser") return;
    // The lambda holds its own copy of the handle, so the detached thread does not depend on the
    // caller's reference.
    spawn_detached_or_exit(app, [copy = app]() { request_open_in_browser(copy); });
}

void shell_main(const framework::EmbeddedAssets& assets, const framework::RgbaImage& icon) {
    framework::Builder builder;
    builder.manage(std::make_shared<Shell>());
    builder.invoke_handler(dispatch_command);
    builder.plugin(std::make_shared<framework::GlobalShortcutPlugin>(handle_shortcut));
    builder.on_menu_event(handle_menu_event);
    builder.setup(setup_shell);
    // A worker or a cache left by an earlier run could answer for the core's page in its
    // place and so receive the new run's token; the page's own storage and cookies stay.
    builder.discard_at_start({framework::WebsiteData::ServiceWorkers,
                              framework::WebsiteData::CacheStorage,
                              framework::WebsiteData::HttpCache});

    // Built before `builder.build`, which takes the context by value; a failed build reports its
    // error message through fail_start.
    framework::Context context = generated_context_on_own_thread(assets, icon);
    auto app = builder.build(std::move(context));
    if (!app) fail_start("Mirel Desktop failed to start: " + app.error().message);
    app->run(handle_run_event);
}
