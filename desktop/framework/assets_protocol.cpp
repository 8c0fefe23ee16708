// The built-in pages' scheme: app://localhost/<path> served from the embedded table.
#include <string>

#include "app_state.h"
#include "assets.h"
#include "page_api.h"

namespace framework {

namespace {

// Finishes the request with a G_IO_ERROR_NOT_FOUND error that carries `message`, then frees the
// local GError.
void fail(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Checks the request's origin and looks the path up in the embedded table. It then decodes the
// asset and answers 200 with the asset's content type, adding a Content-Security-Policy header for
// HTML pages.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppState*>(data);
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    // Only the exact origin app://localhost serves pages: no other host, port or user.
    bool ours = uri && g_uri_get_host(uri) && std::string(g_uri_get_host(uri)) == kAssetHost &&
                g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
    // The path string belongs to the GUri, so it is copied before the unref. When the URI cannot
    // be parsed, the path is empty.
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    const EmbeddedAsset* asset =
        ours && app.context.assets ? find_asset(*app.context.assets, path) : nullptr;
    if (!asset) return fail(request, "no such built-in page");
    auto bytes = decode_asset(*asset);
    if (!bytes) return fail(request, "the built-in page cannot be decoded");

    std::size_t size = bytes->size();
    // The stream keeps the body alive and the response keeps the stream, so the local references
    // are dropped once each has been handed on.
    GBytes* body = g_bytes_new(bytes->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type = content_type_for(asset->key);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (is_html(asset->key)) {
        const std::string& base = app.context.config.content_security_policy;
        // When additions are allowed, the policy is built for each page from the base policy and
        // the asset table. Otherwise every page gets the base policy, and an empty policy sends no
        // header.
        std::string policy = app.context.config.allow_policy_additions
                                 ? policy_for_page(base, *app.context.assets, asset->key)
                                 : base;
        if (!policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_asset_protocol(AppState& app) {
    std::string scheme(kAssetScheme);
    // &app is the handler's data and no destroy notify is given, so the AppState must outlive the
    // web context. The scheme is also marked secure and CORS-enabled.
    webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve_asset, &app,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework
