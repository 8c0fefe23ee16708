// The web view's decisions and notices, routed to the window's hooks: navigation policy,
// refusal of new windows, of framed built-in pages and of downloads, page loads and title
// changes.
#include <cstring>
#include <string>

#include "app_state.h"
#include "page_api.h"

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
    return Navigation{uri ? uri : "", referrer ? referrer : "", w.committed_uri};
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

// What the engine would save rather than show: an attachment, or a type it cannot display.
bool would_download(WebKitResponsePolicyDecision* decision, WebKitURIResponse* response) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!disposition) return false;
    // The disposition type is the text before any parameter, as the engine reads it.
    std::string type(disposition, std::strcspn(disposition, ";"));
    gchar* trimmed = g_strstrip(g_strdup(type.c_str()));
    bool attachment = g_ascii_strcasecmp(trimmed, "attachment") == 0;
    g_free(trimmed);
    return attachment;
}

// A built-in page may only be a main frame's document: other origins cannot frame it. A
// response that would become a download is never taken: the framework shows, never saves.
gboolean decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    bool framed_builtin_page =
        is_asset_uri(webkit_uri_response_get_uri(response)) &&
        !webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
    if (framed_builtin_page || would_download(response_decision, response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// Which of the window's views an event comes from.
enum class ViewRole { Shown, Successor, WarmingUp, Gone };

ViewRole role_of(const Window::Impl& w, WebKitWebView* view) {
    if (view == w.view) return ViewRole::Shown;
    if (view != w.successor) return ViewRole::Gone;
    return w.successor_in_use ? ViewRole::Successor : ViewRole::WarmingUp;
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
    w.successor = nullptr;
    w.successor_in_use = false;
    if (had_focus) gtk_widget_grab_focus(successor);
    gtk_widget_destroy(replaced);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    switch (role_of(w, view)) {
        case ViewRole::WarmingUp:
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
    if (role == ViewRole::WarmingUp || role == ViewRole::Gone) return;
    if (role == ViewRole::Successor && event == WEBKIT_LOAD_COMMITTED) take_successor(w);
    const char* current = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        w.started_load_committed = false;
        w.started_load_failed = false;
    }
    // By the time a page's load finishes, a navigation already asked for may have moved the
    // view's address on: the finished page is the one whose load was committed.
    if (event == WEBKIT_LOAD_COMMITTED) {
        w.committed_uri = current ? current : "";
        w.started_load_committed = true;
        ++w.committed_load;
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        // A refused or failed load also ends with "finished", under the address of the page
        // still shown: that page did not load again.
        bool loaded = w.started_load_committed && !w.started_load_failed;
        w.started_load_committed = false;
        if (!loaded) return;
    }
    if (!w.on_page_load || w.destroyed) return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    auto app = w.app.lock();
    if (!app) return;
    auto found = app->windows.find(w.label);
    if (found == app->windows.end() || found->second.get() != &w) return;
    if (event == WEBKIT_LOAD_STARTED) {
        w.on_page_load(Window(found->second), current ? current : "", PageLoadEvent::Started);
    } else {
        w.on_page_load(Window(found->second), w.committed_uri, PageLoadEvent::Finished);
    }
}

// A failed load leaves the window on the page it had. The engine's stock error page is not
// shown: it would load under the failed address as if that page had arrived.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    ViewRole role = role_of(w, view);
    if (role == ViewRole::Shown || role == ViewRole::Successor) w.started_load_failed = true;
    return TRUE;
}

void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
    auto& w = *static_cast<Window::Impl*>(data);
    if (!w.on_title_change || w.destroyed) return;
    if (role_of(w, WEBKIT_WEB_VIEW(view)) != ViewRole::Shown) return;
    auto app = w.app.lock();
    if (!app) return;
    auto found = app->windows.find(w.label);
    if (found == app->windows.end() || found->second.get() != &w) return;
    const char* title = webkit_web_view_get_title(w.view);
    w.on_title_change(Window(found->second), title ? title : "");
}

void connect_view(WebKitWebView* view, gpointer data) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), data);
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
