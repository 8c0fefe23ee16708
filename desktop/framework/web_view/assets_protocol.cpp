// The built-in pages' scheme: app://localhost/<path> served from the embedded table.
#include <optional>
#include <string>
#include <string_view>

#include "application/app_state.h"
#include "web_view/assets.h"
#include "web_view/page_api.h"

namespace framework {

namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The path of a built-in page address, or nothing when the address is not one the framework
// serves. The engine hands addresses over serialised, so the origin app://localhost with no
// user, port or other spelling of the host is exactly this prefix followed by the path.
std::optional<std::string> builtin_page_path(std::string_view text) {
    if (text.substr(0, kAssetOrigin.size()) != kAssetOrigin) return std::nullopt;
    std::string_view rest = text.substr(kAssetOrigin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppState*>(data);
    std::optional<std::string> path = builtin_page_path(webkit_uri_scheme_request_get_uri(request));
    const EmbeddedAsset* asset =
        path && app.context.assets ? find_asset(*app.context.assets, *path) : nullptr;
    if (!asset) return fail(request, "no such built-in page");
    auto bytes = decode_asset(*asset);
    if (!bytes) return fail(request, "the built-in page cannot be decoded");

    std::size_t size = bytes->size();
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

bool is_builtin_page_address(std::string_view uri) {
    return builtin_page_path(uri).has_value();
}

void register_asset_protocol(AppState& app) {
    std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve_asset, &app,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework
