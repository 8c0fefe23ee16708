// The page-to-native channel: the page API's fetch POST to ipc://localhost/<command>.
// The origin comes from the Origin header that WebKit sets (pages cannot forge it) and the
// window from the request's web view; both are checked before any command table sees the call.
#include <atomic>
#include <string>

#include "application/acl.h"
#include "application/app_state.h"
#include "application/invocation.h"
#include "application/main_thread.h"
#include "web_view/page_api.h"

namespace framework {

namespace {

constexpr gsize kMaxBody = 8 * 1024 * 1024;
constexpr std::string_view kPluginPrefix = "plugin:";

void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            const std::string& body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Error");
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The answer is readable by the calling page only (and every refusal reaches it).
    if (!origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void reject_now(WebKitURISchemeRequest* request, const std::string& origin,
                const std::string& message) {
    finish(request, origin, 400, json_quote(message));
}

std::string read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return "";
    std::string body;
    char buffer[16384];
    for (;;) {
        gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
        if (body.size() > kMaxBody) break;
    }
    g_object_unref(stream);
    return body;
}

void on_channel_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace

struct Responder::State {
    WebKitURISchemeRequest* request = nullptr;  // one reference, released on the main thread
    std::string origin;
    std::string command;
    std::atomic<bool> settled{false};

    ~State() {
        // Nobody answered: the page still gets an answer.
        if (!settled.exchange(true))
            hand_over(400, json_quote("Command " + command + " ended without an answer"));
    }

    void settle(int status, std::string body) {
        if (!settled.exchange(true)) hand_over(status, std::move(body));
    }

    void hand_over(int status, std::string body) {
        WebKitURISchemeRequest* pending = request;
        request = nullptr;
        std::string allow = origin;
        // When the loop has ended there is no page left to answer.
        post_to_main([pending, allow, status, body = std::move(body)] {
            finish(pending, allow, status, body);
            g_object_unref(pending);
        });
    }
};

void Responder::resolve(Json value) const {
    if (state_) state_->settle(200, value.dump());
}

void Responder::reject(std::string message) const {
    if (state_) state_->settle(400, json_quote(message));
}

namespace {

CallOrigin origin_kind(const std::string& origin) {
    return origin == kAssetOrigin ? CallOrigin::Local : CallOrigin::Remote;
}

void dispatch(AppState& app, Invocation& call) {
    const std::string not_found = "Command " + call.command + " not found";
    if (call.command.compare(0, kPluginPrefix.size(), kPluginPrefix) == 0) {
        std::string rest = call.command.substr(kPluginPrefix.size());
        std::size_t bar = rest.find('|');
        std::string name = rest.substr(0, bar);
        std::string operation = bar == std::string::npos ? "" : rest.substr(bar + 1);
        for (const auto& plugin : app.plugins)
            if (plugin->name() == name && plugin->invoke(operation, call)) return;
        call.responder.reject(not_found);
        return;
    }
    if (!app.commands || !app.commands(call)) call.responder.reject(not_found);
}

void on_channel_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppState*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string origin = origin_header ? origin_header : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string(method) != "POST")
        return reject_now(request, origin, "expected a POST request");

    auto body = Json::parse(read_body(request));
    const Json* command = body ? body->find("cmd") : nullptr;
    const Json* key = body ? body->find("key") : nullptr;
    const Json* args = body ? body->find("args") : nullptr;
    if (!command || !command->is_string() || !key || !key->is_string())
        return reject_now(request, origin, "invalid call");
    if (key->as_string() != app.key) return reject_now(request, origin, "invalid key");

    auto window = window_of_view(app, webkit_uri_scheme_request_get_web_view(request));
    if (!window) return reject_now(request, origin, "the calling web view is not a window");

    const std::string& name = command->as_string();
    bool app_command = name.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0;
    if (auto refusal =
            check_call(app.context.acl, name, origin_kind(origin), window->label, app_command))
        return reject_now(request, origin, *refusal);

    auto state = std::make_shared<Responder::State>();
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    state->origin = origin;
    state->command = name;
    Invocation call{name, args ? *args : Json(Json::Object{}), Window(window), Responder(state)};
    state.reset();
    dispatch(app, call);
}

}  // namespace

void register_ipc_channel(AppState& app) {
    std::string scheme(kChannelScheme);
    webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), on_channel_request,
                                           &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework
