// What the engine offers a page and the framework's applications never use is refused here,
// for every window and every page: saving files, printing, fullscreen, pointer lock and every
// permission prompt. A refusal is an answer the page can see, never a dialog or a silent wait.
#include <cstring>
#include <string>

#include "application/app_state.h"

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

// Pages do not see the fullscreen interface at all; a request that reaches the view all the
// same (a media element's own control) is claimed here, and the window keeps its size and place.
gboolean refuse_fullscreen(WebKitWebView*, gpointer) {
    return TRUE;
}

// Unhandled, the engine denies every request but pointer lock, which it grants to any page
// after a click. Every request is denied here, pointer lock included.
gboolean refuse_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

// What the engine would save rather than show: an attachment, or a type it cannot display.
bool would_download(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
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

void refuse_downloads(AppState& app) {
    g_signal_connect(app.web_context, "download-started", G_CALLBACK(cancel_download), nullptr);
}

void refuse_page_requests(WebKitWebView* view) {
    webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
    g_signal_connect(view, "print", G_CALLBACK(refuse_print), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(refuse_fullscreen), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(refuse_permission), nullptr);
}

}  // namespace framework
