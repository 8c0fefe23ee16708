// Removing what earlier runs left in the web context's persistent data store.
#include <memory>
#include <string>
#include <vector>

#include "application/app_state.h"

namespace framework {

namespace {

WebKitWebsiteDataTypes webkit_types(const std::vector<WebsiteData>& kinds) {
    unsigned types = 0;
    for (WebsiteData kind : kinds) {
        switch (kind) {
            case WebsiteData::ServiceWorkers:
                types |= WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
                break;
            case WebsiteData::CacheStorage:
                types |= WEBKIT_WEBSITE_DATA_DOM_CACHE;
                break;
            case WebsiteData::HttpCache:
                types |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
                break;
        }
    }
    return static_cast<WebKitWebsiteDataTypes>(types);
}

// One removal under way: the application it is for, and the web view that keeps the data store
// usable meanwhile.
struct Clearing {
    std::weak_ptr<AppState> app;
    GtkWidget* anchor;
};

// Lets the navigations that waited go on, or refuses them all and ends the application when the
// data could not be removed: no page may meet what earlier runs left.
void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
    GError* error = nullptr;
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
    gtk_widget_destroy(clearing->anchor);
    g_object_unref(clearing->anchor);
    auto app = clearing->app.lock();
    if (app) {
        app->website_data_clearing = false;
        auto held = std::move(app->held_until_cleared);
        app->held_until_cleared.clear();
        for (WebKitPolicyDecision* decision : held) {
            if (error)
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            g_object_unref(decision);
        }
        if (error)
            fail_start(*app, std::string("cannot remove the pages' data of earlier runs: ") +
                                 error->message);
    }
    if (error) g_error_free(error);
}

}  // namespace

void start_clearing_website_data(AppState& app) {
    if (!app.website_data_clearing) return;
    // The context's data store is only usable once a web view of the context exists (WebKit
    // crashes otherwise); this one never loads anything and goes when the work is done.
    GtkWidget* anchor =
        GTK_WIDGET(g_object_ref_sink(webkit_web_view_new_with_context(app.web_context)));
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(app.web_context);
    // A timespan of 0 means everything, however old. The network process does the work while
    // the windows' built-in pages load. (Asked before the windows' views existed, it at times
    // answered seconds later than when asked after them.)
    webkit_website_data_manager_clear(manager, webkit_types(app.discarded_at_start), 0, nullptr,
                                      on_cleared, new Clearing{app.self, anchor});
}

bool hold_until_website_data_cleared(AppState& app, WebKitPolicyDecision* decision) {
    if (!app.website_data_clearing) return false;
    app.held_until_cleared.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    return true;
}

}  // namespace framework
