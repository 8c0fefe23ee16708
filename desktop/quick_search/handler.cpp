/*
 * Handles each press of the global shortcut on the main thread and decides what happens to window
 * "quick". A press of the live shortcut opens the window when it is missing, hides it when it is
 * both visible and focused, and otherwise brings it forward. When the window is missing and no
 * ticket has succeeded yet, the opening runs on a detached thread, which asks the parent for a
 * ticket and then returns to the main thread to open the window.
 */
#include "quick_search/handler.h"

#include <string>
#include <utility>

#include "detached_thread.h"
#include "parent_protocol.h"
#include "quick_search/quick_window.h"
#include "quick_search/settings.h"
#include "shell_state.h"

namespace {

// Starts the probe on a detached thread; the handler never waits for the parent.
void start_probe(const framework::AppHandle& app) {
    // The lambda holds its own copy of the handle, so the thread never refers to the caller's
    // handle.
    spawn_detached_or_exit(app, [copy = app]() { probe_core_then_run(copy, open_quick_window); });
}

bool is_live_shortcut(const framework::AppHandle& app, const framework::Shortcut& shortcut) {
    auto state = app.state<QuickSearchState>();
    if (!state) return false;
    auto quick = state->lock();
    if (quick.poisoned()) return false;
    // A shortcut that is no longer the registered one, or a press while nothing is registered, is
    // ignored.
    return quick->registered && *quick->registered == shortcut;
}

bool in_front(const framework::Window& window) {
    framework::Result<bool> visible = window.is_visible();
    if (!visible.ok() || !visible.value()) return false;
    framework::Result<bool> focused = window.is_focused();
    return focused.ok() && focused.value();
}

void bring_back(const framework::AppHandle& app, const framework::Window& quick) {
    arm_quick_focus_deadline();
    // This is read before app.show(). A later hide_quick_window() uses it to decide whether to
    // hide the whole application.
    app_had_focus = any_window_focused(app);
    (void)app.show();
    position_quick_window(app, quick);
    (void)quick.show();
    (void)quick.set_focus();
    (void)quick.evaluate_script(std::string(kQuickReshowScript));
}

}  // namespace

void handle_shortcut(const framework::AppHandle& app, const framework::Shortcut& shortcut,
                     std::uint32_t id, framework::ShortcutState state) {
    (void)id;
    if (!is_live_shortcut(app, shortcut) || state != framework::ShortcutState::Pressed) return;
    std::optional<framework::Window> quick = app.get_window(std::string(kQuickWindowLabel));
    if (!quick) {
        // If core_port is 0, open_quick_window() would return without doing anything. The port
        // therefore has to come from a ticket first.
        if (core_port.load() != 0)
            open_quick_window(app);
        else
            start_probe(app);
        return;
    }
    if (in_front(*quick))
        hide_quick_window(app);
    else
        bring_back(app, *quick);
}

void probe_core_then_run(framework::AppHandle app, QuickOpener opener) {
    auto shell = app.state<Shell>();
    if (!shell) return;
    // The ticket's token is not kept: the page in "quick" gets its own through the bootstrap.
    if (!request_ticket(*shell).ok()) return;
    (void)app.run_on_main_thread([app, opener] { run_quick_opener_task(app, opener); });
}

void run_quick_opener_task(framework::AppHandle app, QuickOpener opener) {
    opener(app);
}
