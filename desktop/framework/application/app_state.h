// The application's shared state behind every AppHandle (framework-internal).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "application/app.h"
#include "application/poisonable.h"

namespace framework {

// What a window's successor view loads to start its engine process.
inline constexpr const char* kEmptyPage = "about:blank";

// The main frame's load in one web view since it last started: committed, and whether it
// failed. Only a load that committed and did not fail has loaded a page.
struct ViewLoad {
    bool committed = false;
    bool failed = false;
};

// Where a window's successor view stands (see WindowBuilder::next_page_in_fresh_process).
enum class SuccessorState {
    // Loading the empty page that starts its engine process. Nothing of the window's is sent
    // to it meanwhile: a page sent now waits in `successor_next_url`, so that no event of the
    // empty page's load can ever be taken for the window's page, in whatever order they come.
    WarmingUp,
    Ready,  // its empty page has ended (loaded, failed or its process gone): it waits for a page
    InUse,  // the window's next page is loading in it
};

struct Window::Impl {
    std::string label;
    std::weak_ptr<AppState> app;
    GtkWidget* window = nullptr;    // main thread only
    WebKitWebView* view = nullptr;  // the web view shown
    // A hidden web view whose engine process is already up, for the window's next page (see
    // WindowBuilder::next_page_in_fresh_process); null once it has taken the shown view's place.
    WebKitWebView* successor = nullptr;
    SuccessorState successor_state = SuccessorState::WarmingUp;
    std::string successor_next_url;  // sent to the window while the successor warmed up
    bool destroyed = false;
    bool focus_on_show = true;
    bool focus_reported = false;    // the input focus its last focus event told
    std::string committed_uri;      // address of the page whose load was last committed
    ViewLoad shown_load;            // of `view`
    ViewLoad successor_load;        // of `successor`, once in use
    PageLoadId committed_load = 0;  // the number of the load last committed
    // The native title's pace (see set_native_title): the title waiting to be shown while a
    // change is due, the timer that will show it, and when the title last changed.
    std::string waiting_title;
    guint title_timer = 0;
    gint64 title_shown_at = 0;
    NavigationHook on_navigation;
    PageLoadHook on_page_load;
    TitleHook on_title_change;
    ProcessEndedHook on_process_ended;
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

// Sends the window to a page (main thread): in its successor view while it has one, else in
// the view shown.
void load_window_page(Window::Impl& w, const std::string& url);
// Whether a page the window was sent to is on its way to replace the one shown.
inline bool page_on_its_way(const Window::Impl& w) {
    return w.successor &&
           (w.successor_state == SuccessorState::InUse || !w.successor_next_url.empty());
}
// Reports a run event to the application's callback (main thread).
void emit_run_event(AppState& app, RunEvent event);
// Finds the window of a web view, or null.
std::shared_ptr<Window::Impl> window_of_view(AppState& app, WebKitWebView* view);

// Registers the built-in pages' scheme and the channel scheme on the web context.
void register_asset_protocol(AppState& app);
void register_ipc_channel(AppState& app);
// Whether the engine would save this response rather than show it; such a response is never
// taken (RESPONSE policy decisions).
bool would_download(WebKitResponsePolicyDecision* decision);
// Cancels every download the web context starts, before it has a destination.
void refuse_downloads(AppState& app);
// Refuses what a page may ask of its web view beyond showing it: printing, fullscreen,
// pointer lock and every permission.
void refuse_page_requests(WebKitWebView* view);
// Sets the window's native title, at most once per short interval: the title asked for last
// always lands (main thread).
void set_native_title(const std::shared_ptr<Window::Impl>& window, const std::string& title);
// The title asked for last, shown or still waiting.
std::string native_title(const Window::Impl& window);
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
