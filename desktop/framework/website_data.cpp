// Removing what earlier runs left in the web context's persistent data store.
#include <string>
#include <vector>

#include "app_state.h"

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

struct Clearing {
    bool done = false;
    GError* error = nullptr;
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    auto* clearing = static_cast<Clearing*>(data);
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                             &clearing->error);
    clearing->done = true;
}

}  // namespace

Status clear_website_data(WebKitWebContext* context, const std::vector<WebsiteData>& kinds) {
    if (kinds.empty()) return Status();
    // The context's data store is only usable once a web view of the context exists (WebKit
    // crashes otherwise); this one never loads anything and goes when the work is done.
    GtkWidget* anchor = GTK_WIDGET(g_object_ref_sink(webkit_web_view_new_with_context(context)));
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    Clearing clearing;
    // A timespan of 0 means everything, however old. The network process does the work; the
    // loop turns until it answers, so no page can load before the data is gone.
    webkit_website_data_manager_clear(manager, webkit_types(kinds), 0, nullptr, on_cleared,
                                      &clearing);
    while (!clearing.done) g_main_context_iteration(nullptr, TRUE);
    gtk_widget_destroy(anchor);
    g_object_unref(anchor);
    if (!clearing.error) return Status();
    Error error{std::string("cannot remove the pages' data of earlier runs: ") +
                clearing.error->message};
    g_error_free(clearing.error);
    return error;
}

}  // namespace framework
