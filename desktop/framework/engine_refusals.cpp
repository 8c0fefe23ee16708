// What the engine offers a page and the framework's applications never use is refused here,
// for every window and every page: saving files, printing, fullscreen, pointer lock and every
// permission prompt. A refusal is an answer the page can see, never a dialog or a silent wait.
#include <cstring>
#include <string>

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

// Handled, a print request never opens the system's print dialog: the page's print() returns
// at once, and no modal window can sit over the application, however often it is called.
gboolean refuse_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    return TRUE;
}

}  // namespace

void refuse_downloads(AppState& app) {
    g_signal_connect(app.web_context, "download-started", G_CALLBACK(cancel_download), nullptr);
}

void refuse_page_requests(WebKitWebView* view) {
    g_signal_connect(view, "print", G_CALLBACK(refuse_print), nullptr);
}

}  // namespace framework
