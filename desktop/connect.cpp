#include "connect.h"

#include <memory>
#include <thread>
#include <utility>

#include "framework/application/blocking_pool.h"
#include "framework/support/json.h"
#include "js_string_literal.h"
#include "navigation_policy.h"
#include "shell_state.h"
#include "url/url.h"

namespace {

constexpr std::string_view development_line_script =
    "document.getElementById(\"dev\").hidden = false";

// Steps of `connect` after the ticket job: they take Shell::pending_token, which is never
// taken on the main thread where the job's result arrives, so they run as a task of their own.
void finish_connect(const framework::Invocation& call, framework::Result<Outcome<Ticket>> job) {
    if (!job.ok()) return call.responder.reject(std::string(open_from_app_message));
    Outcome<Ticket>& ticket = job.value();
    if (!ticket.ok()) return call.responder.reject(ticket.message());

    std::shared_ptr<Shell> shell = call.window.app().state<Shell>();
    if (!shell) return call.responder.reject(std::string(open_from_app_message));
    {
        auto slot = shell->pending_token.lock();
        if (slot.poisoned()) return call.responder.reject(std::string(open_from_app_message));
        *slot = std::move(ticket.value().token);
    }
    // The splash page gives its place in the history to the core's page: shown again, it would
    // be as it was left, its connect long settled, and do nothing.
    framework::Status moved =
        call.window.navigate_replacing(core_desktop_url(ticket.value().port).href());
    if (!moved) return call.responder.reject(moved.error().message);
    call.responder.resolve(framework::Json());
}

// The waiting token, if any, leaving the slot empty; a poisoned slot counts as empty.
std::optional<std::string> take_pending_token(Shell& shell) {
    auto slot = shell.pending_token.lock();
    if (slot.poisoned()) return std::nullopt;
    return std::exchange(*slot, std::nullopt);
}

void put_back_pending_token(Shell& shell, const std::string& token) {
    auto slot = shell.pending_token.lock();
    if (!slot.poisoned()) *slot = token;
}

}  // namespace

std::string bootstrap_script(const std::string& token) {
    // The token's alphabet (digits, a to f, full stop) can neither end the string nor escape.
    return "window.__mirelBootstrap && window.__mirelBootstrap(\"" + token + "\")";
}

std::string bootstrap_failed_script(const std::string& message) {
    return "window.__mirelBootstrapFailed && window.__mirelBootstrapFailed(" +
           js_string_literal(message) + ")";
}

Outcome<Ticket> fetch_ticket_job(framework::AppHandle app) {
    std::shared_ptr<Shell> shell = app.state<Shell>();
    if (!shell) return Outcome<Ticket>::failure(std::string(open_from_app_message));
    return request_ticket(*shell);
}

void connect(framework::Invocation call) {
    auto shared = std::make_shared<framework::Invocation>(std::move(call));
    framework::AppHandle app = shared->window.app();
    framework::spawn_blocking<Outcome<Ticket>>(
        [app] { return fetch_ticket_job(app); },
        [shared](framework::Result<Outcome<Ticket>> job) {
            framework::spawn_task([shared, job = std::move(job)]() mutable {
                finish_connect(*shared, std::move(job));
            });
        });
}

void handle_page_load(bool development, const framework::Window& window, const std::string& address,
                      framework::PageLoadEvent event) {
    if (event != framework::PageLoadEvent::Finished) return;
    std::optional<Url> url = Url::parse(address);
    if (!url) return;
    if (is_core_desktop_page(*url, core_port.load())) {
        framework::Result<framework::PageLoadId> load = window.committed_load();
        if (!load) return;
        try {
            std::thread(bootstrap_page, window, url->port(), load.value()).detach();
        } catch (const std::system_error&) {
            // No thread, no token for this load; the next load of the page tries again.
        }
        return;
    }
    if (development && is_shell_url(*url, 0)) {
        (void)window.evaluate_script(std::string(development_line_script));
    }
}

void bootstrap_page(framework::Window window, std::optional<std::uint16_t> page_port,
                    framework::PageLoadId load) {
    std::shared_ptr<Shell> shell = window.app().state<Shell>();
    if (!shell) return;
    Ticket ticket;
    if (std::optional<std::string> token = take_pending_token(*shell)) {
        ticket = Ticket{core_port.load(), std::move(*token)};
    } else {
        Outcome<Ticket> fresh = request_ticket(*shell);
        if (!fresh.ok()) {
            (void)window.evaluate_script_in_load(load, bootstrap_failed_script(fresh.message()));
            return;
        }
        ticket = std::move(fresh.value());
    }
    if (page_port != ticket.port) {
        // The core has moved since this page was asked for: the token goes with the window.
        put_back_pending_token(*shell, ticket.token);
        (void)window.navigate(core_desktop_url(ticket.port).href());
        return;
    }
    // The exchange may have taken long enough for the page to go: a token is never handed to
    // whatever replaced it, nor kept for a later page; the page now shown asks for its own.
    (void)window.evaluate_script_in_load(load, bootstrap_script(ticket.token));
}
