// The web view's decisions and notices, routed to the window's hooks: navigation policy,
// refusal of new windows, of framed built-in pages and of downloads, page loads and title
// changes.
#include <cstring>
#include <string>
#include <utility>

#include "application/app_state.h"
#include "application/main_thread.h"
#include "web_view/page_api.h"

namespace framework {

namespace {

bool is_asset_uri(const char* uri) {
    if (!uri) return false;
    std::string prefix = std::string(kAssetScheme) + ":";
    return g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) == 0;
}

Navigation navigation_of(const Window::Impl& w, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    bool through_history =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    return Navigation{uri ? uri : "", referrer ? referrer : "", w.committed_uri, through_history};
}

gboolean decide_navigation(Window::Impl& w, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    Navigation navigation = navigation_of(w, action);
    if (w.on_navigation && !w.on_navigation(navigation)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Any page but the built-in ones waits until the data of earlier runs has gone.
    auto app = w.app.lock();
    if (app && !is_asset_uri(navigation.url.c_str()) &&
        hold_until_website_data_cleared(*app, decision))
        return TRUE;
    webkit_policy_decision_use(decision);
    return TRUE;
}

// A built-in page may only be a main frame's document: other origins cannot frame it. A
// response that would become a download is never taken: the framework shows, never saves.
gboolean decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    bool framed_builtin_page =
        is_asset_uri(webkit_uri_response_get_uri(response)) &&
        !webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
    if (framed_builtin_page || would_download(response_decision)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// The window's record as the application holds it; null once the window has gone.
std::shared_ptr<Window::Impl> registered(const Window::Impl& w) {
    auto app = w.app.lock();
    if (!app || w.destroyed) return nullptr;
    auto found = app->windows.find(w.label);
    if (found == app->windows.end() || found->second.get() != &w) return nullptr;
    return found->second;
}

// Which of the window's views an event comes from: the one shown, the successor loading the
// window's page, the successor before that (busy with the framework's own empty page, or
// waiting), or a view that has gone.
enum class ViewRole { Shown, Successor, Spare, Gone };

ViewRole role_of(const Window::Impl& w, WebKitWebView* view) {
    if (view == w.view) return ViewRole::Shown;
    if (view != w.successor) return ViewRole::Gone;
    return w.successor_state == SuccessorState::InUse ? ViewRole::Successor : ViewRole::Spare;
}

// The record of the window's page load in the view of that role; null for the spare's loads,
// which are the framework's own, and for a view that has gone.
ViewLoad* load_of(Window::Impl& w, ViewRole role) {
    switch (role) {
        case ViewRole::Shown:
            return &w.shown_load;
        case ViewRole::Successor:
            return &w.successor_load;
        case ViewRole::Spare:
        case ViewRole::Gone:
            break;
    }
    return nullptr;
}

// The successor's empty page has ended, loaded or not: a page the window was sent to meanwhile
// goes to the successor now.
void end_warm_up(Window::Impl& w) {
    if (w.successor_state != SuccessorState::WarmingUp) return;
    w.successor_state = SuccessorState::Ready;
    if (!w.successor_next_url.empty())
        load_window_page(w, std::exchange(w.successor_next_url, std::string()));
}

// The successor's empty page is the framework's own; nothing else is loaded there before the
// window sends it a page.
gboolean decide_warm_up(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    bool empty_page = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        empty_page = uri && std::strcmp(uri, kEmptyPage) == 0;
    }
    if (empty_page)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The successor's page has committed: it takes the shown view's place, and the view it
// replaces goes with its web process.
void take_successor(Window::Impl& w) {
    GtkWidget* replaced = GTK_WIDGET(w.view);
    GtkWidget* successor = GTK_WIDGET(w.successor);
    bool had_focus = gtk_window_get_focus(GTK_WINDOW(w.window)) == replaced;
    gtk_widget_show(successor);
    gtk_stack_set_visible_child(GTK_STACK(gtk_widget_get_parent(successor)), successor);
    w.view = w.successor;
    w.shown_load = w.successor_load;
    w.successor = nullptr;
    if (had_focus) gtk_widget_grab_focus(successor);
    gtk_widget_destroy(replaced);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    switch (role_of(w, view)) {
        case ViewRole::Spare:
            return decide_warm_up(decision, type);
        case ViewRole::Gone:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case ViewRole::Shown:
        case ViewRole::Successor:
            break;
    }
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation(w, decision);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(decision);
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    ViewRole role = role_of(w, view);
    // The spare's loads are the framework's own: only their end matters, to no hook.
    if (role == ViewRole::Spare && event == WEBKIT_LOAD_FINISHED) end_warm_up(w);
    if (role == ViewRole::Spare || role == ViewRole::Gone) return;
    if (role == ViewRole::Successor && event == WEBKIT_LOAD_COMMITTED) {
        take_successor(w);
        role = ViewRole::Shown;
    }
    ViewLoad& load = *load_of(w, role);
    const char* current = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) load = ViewLoad{};
    // By the time a page's load finishes, a navigation already asked for may have moved the
    // view's address on: the finished page is the one whose load was committed.
    if (event == WEBKIT_LOAD_COMMITTED) {
        w.committed_uri = current ? current : "";
        load.committed = true;
        ++w.committed_load;
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        // A refused or failed load also ends with "finished", under the address of the page
        // still shown: that page did not load again.
        bool loaded = load.committed && !load.failed;
        load.committed = false;
        if (!loaded) return;
    }
    if (!w.on_page_load) return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::shared_ptr<Window::Impl> window = registered(w);
    if (!window) return;
    if (event == WEBKIT_LOAD_STARTED) {
        w.on_page_load(Window(window), current ? current : "", PageLoadEvent::Started);
    } else {
        w.on_page_load(Window(window), w.committed_uri, PageLoadEvent::Finished);
    }
}

// A failed load leaves the window on the page it had. The engine's stock error page is not
// shown: it would load under the failed address as if that page had arrived.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    if (ViewLoad* load = load_of(w, role_of(w, view))) load->failed = true;
    return TRUE;
}

PageProcessEnd process_end_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return PageProcessEnd::Crashed;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return PageProcessEnd::OutOfMemory;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            break;
    }
    return PageProcessEnd::EndedByEngine;
}

// A web process that ends takes its view's page with it; the view starts another process with
// its next load. The spare's was only warming up. For the window's page the hook is told
// once the engine's notice is over, so that it may send the window anywhere, or destroy it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    const ViewRole role = role_of(w, view);
    if (role == ViewRole::Spare) end_warm_up(w);
    ViewLoad* load = load_of(w, role);
    if (!load) return;
    *load = ViewLoad{};
    if (!w.on_process_ended) return;
    std::weak_ptr<Window::Impl> window = registered(w);
    if (window.expired()) return;
    PageProcessEnd why = process_end_of(reason);
    (void)post_to_main([window, why] {
        auto impl = window.lock();
        if (impl && !impl->destroyed && impl->on_process_ended)
            impl->on_process_ended(Window(impl), why);
    });
}

void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    if (!w.on_title_change) return;
    if (role_of(w, WEBKIT_WEB_VIEW(view)) != ViewRole::Shown) return;
    auto window = registered(w);
    if (!window) return;
    const char* title = webkit_web_view_get_title(w.view);
    w.on_title_change(Window(window), title ? title : "");
}

void connect_view(WebKitWebView* view, gpointer data) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), data);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
}

}  // namespace

void connect_webview_signals(const std::shared_ptr<Window::Impl>& window) {
    connect_view(window->view, window.get());
    if (window->successor) connect_view(window->successor, window.get());
}

std::shared_ptr<Window::Impl> window_of_view(AppState& app, WebKitWebView* view) {
    for (const auto& [label, impl] : app.windows)
        if (impl->view == view && !impl->destroyed) return impl;
    return nullptr;
}

}  // namespace framework
