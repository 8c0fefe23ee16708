// A window's native title follows the title last asked for, but changes at most once per
// interval: every change is a round of property updates between the toolkit, the X server and
// the window manager, and a page that flips its title thousands of times a second would keep
// all three busy. The last title asked for always lands, at the latest one interval after it
// was asked for.
#include "application/app_state.h"

namespace framework {

namespace {

constexpr gint64 kTitleInterval = 100 * G_TIME_SPAN_MILLISECOND;

void show_title(Window::Impl& w, const std::string& title) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(w.window));
    if (shown && title == shown) return;
    gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    w.title_shown_at = g_get_monotonic_time();
}

gboolean show_waiting_title(gpointer data) {
    Window::Impl& w = **static_cast<std::shared_ptr<Window::Impl>*>(data);
    w.title_timer = 0;
    if (!w.destroyed) show_title(w, w.waiting_title);
    return G_SOURCE_REMOVE;
}

void release_window(gpointer data) {
    delete static_cast<std::shared_ptr<Window::Impl>*>(data);
}

}  // namespace

void set_native_title(const std::shared_ptr<Window::Impl>& window, const std::string& title) {
    Window::Impl& w = *window;
    w.waiting_title = title;
    if (w.title_timer != 0) return;  // the change already waiting takes this title
    gint64 since_shown = g_get_monotonic_time() - w.title_shown_at;
    if (since_shown >= kTitleInterval) {
        show_title(w, title);
        return;
    }
    auto delay_ms = static_cast<guint>((kTitleInterval - since_shown + 999) / 1000);
    w.title_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, show_waiting_title,
                                       new std::shared_ptr<Window::Impl>(window), release_window);
}

std::string native_title(const Window::Impl& w) {
    if (w.title_timer != 0) return w.waiting_title;
    const char* shown = gtk_window_get_title(GTK_WINDOW(w.window));
    return shown ? shown : "";
}

}  // namespace framework
