// GTK counts a keyboard grab, such as a global shortcut's key held down, as the window losing
// its activity and the grab's end as regaining it, although the input focus never moved; and
// it does not report the focus moving while the grab lasts. Window focus events follow the
// server's input focus instead, as the window's focus query does: each focus change the server
// reports makes every window's focus be read again, and only real changes become events.
#include "desktop_services/focus_events.h"

#include <algorithm>
#include <vector>

#include "application/app_state.h"
#include "desktop_services/input_focus.h"

namespace framework {

namespace {

struct FocusWatch {
    std::weak_ptr<AppState> app;
    bool report_pending = false;
};

// The event is still being translated by GDK: the report, whose listeners may move windows and
// the focus, runs once the main loop is back.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* watch = static_cast<FocusWatch*>(data);
    if (watch->report_pending || !is_focus_event(xevent)) return GDK_FILTER_CONTINUE;
    watch->report_pending = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<FocusWatch*>(data);
            watch->report_pending = false;
            if (auto app = watch->app.lock()) report_focus_changes(*app);
            return G_SOURCE_REMOVE;
        },
        watch, nullptr);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void report_focus_changes(AppState& app) {
    std::vector<std::shared_ptr<Window::Impl>> changed;
    for (const auto& [label, window] : app.windows) {
        if (window->destroyed) continue;
        const bool focused = holds_input_focus(window->window);
        if (focused == window->focus_reported) continue;
        window->focus_reported = focused;
        changed.push_back(window);
    }
    std::stable_partition(changed.begin(), changed.end(),
                          [](const auto& window) { return !window->focus_reported; });
    for (const auto& window : changed)
        emit_run_event(app,
                       RunEvent{RunEventKind::WindowFocus, window->label, window->focus_reported});
}

void watch_input_focus(const std::shared_ptr<AppState>& app) {
    // Lives as long as the process: GDK keeps the filter until then.
    gdk_window_add_filter(nullptr, on_x_event, new FocusWatch{app, false});
}

}  // namespace framework
