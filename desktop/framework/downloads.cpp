// The framework shows pages and never saves one: every download the engine starts, from any
// window and any page, is cancelled before it has a destination, so nothing reaches the disk.
#include "app_state.h"

namespace framework {

namespace {

// Claims the decision without ever naming a destination; the download is already cancelled.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Should the cancellation race the engine's own choice of a file, the destination is
    // still never decided.
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
}

}  // namespace

void refuse_downloads(AppState& app) {
    g_signal_connect(app.web_context, "download-started", G_CALLBACK(cancel_download), nullptr);
}

}  // namespace framework
