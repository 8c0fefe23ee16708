// The application's shared state behind every AppHandle (framework-internal).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "app.h"
#include "poisonable.h"

namespace framework {

// What a window's successor view loads to start its engine process.
inline constexpr const char* kEmptyPage = "about:blank";

struct Window::Impl {
    std::string label;
    std::weak_ptr<AppState> app;
    GtkWidget* window = nullptr;    // main thread only
    WebKitWebView* view = nullptr;  // the web view shown
    // A hidden web view whose engine process is already up, for the window's next page (see
    // WindowBuilder::next_page_in_fresh_process); null once it has taken the shown view's place.
    WebKitWebView* successor = nullptr;
    bool successor_in_use = false;  // navigate() has sent the window's next page to it
    bool destroyed = false;
    bool focus_on_show = true;
    bool focus_reported = false;  // the input focus its last focus event told
    std::string committed_uri;    // address of the page whose load was last committed
    // The main frame's load since it last started: committed, and whether it failed. Only a
    // load that committed and did not fail has loaded a page.
    bool started_load_committed = false;
    bool started_load_failed = false;
    PageLoadId committed_load = 0;  // the number of the load last committed
    NavigationHook on_navigation;
    PageLoadHook on_page_load;
    TitleHook on_title_change;
};

struct AppState {
    Context context;
    std::string key;  // per-run key the channel demands
    framework::Poisonable<std::map<std::type_index, std::shared_ptr<void>>> managed;
    CommandHandler commands;
    std::vector<std::shared_ptr<Plugin>> plugins;
    std::vector<MenuListener> menu_listeners;
    SetupHook setup;
    RunCallback run_callback;

    // Main thread only from here on.
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::string> page_scripts;  // page-start scripts with the key in place
    std::map<std::string, std::shared_ptr<Window::Impl>> windows;
    std::vector<std::weak_ptr<Window::Impl>> hidden_by_app;
    GMenu* menu_model = nullptr;  // installed menu bar, null when none
    std::vector<std::pair<std::string, std::string>> menu_actions;  // action name -> item id
    // The kinds of website data that earlier runs may not pass on; while they are still being
    // removed, the navigations (their decisions, one reference each) that wait for it.
    std::vector<WebsiteData> discarded_at_start;
    bool website_data_clearing = false;
    std::vector<WebKitPolicyDecision*> held_until_cleared;
    bool activated = false;
    int exit_code = 0;

    AppHandle handle() { return AppHandle(self.lock()); }
    std::weak_ptr<AppState> self;
};

// Reports a run event to the application's callback (main thread).
void emit_run_event(AppState& app, RunEvent event);
// Finds the window of a web view, or null.
std::shared_ptr<Window::Impl> window_of_view(AppState& app, WebKitWebView* view);

// Registers the built-in pages' scheme and the channel scheme on the web context.
void register_asset_protocol(AppState& app);
void register_ipc_channel(AppState& app);
// Cancels every download the web context starts, before it has a destination.
void refuse_downloads(AppState& app);
// Connects the web view's policy, load and title signals to the window's hooks.
void connect_webview_signals(const std::shared_ptr<Window::Impl>& window);
// The record of a GDK monitor in physical pixels; nothing for null.
std::optional<Monitor> monitor_of(GdkMonitor* monitor);
// Starts removing the kinds of data discarded at start from the context's store and returns at
// once; when it cannot be removed, the application ends as on a failed start.
void start_clearing_website_data(AppState& app);
// While that removal is under way, keeps the navigation's decision to take when it ends and
// answers true; answers false when nothing is being removed.
bool hold_until_website_data_cleared(AppState& app, WebKitPolicyDecision* decision);
// Reports a failed start on standard error and ends the event loop with the failure status.
void fail_start(AppState& app, const std::string& report);
// Builds the installed menu bar into the GTK application (actions, accelerators, model).
Status install_menu(AppState& app, const Menu& menu);

}  // namespace framework
