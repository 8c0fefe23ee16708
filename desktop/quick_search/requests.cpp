/*
 * Turns navigations to the shell's control paths into Quick Search requests and carries them out.
 * handle_navigation recognises a control URL with control_request, checks with asked_by_core_page
 * that the core's page made it, refuses the navigation and posts the request to the main thread.
 * There apply_quick_search_request hides window "quick" or, through change_quick_search, turns
 * Quick Search off or onto new keys under the state's lock, then reports the result to window
 * "main" as a script from quick_search_state_script.
 */
#include "quick_search/requests.h"

#include <array>
#include <utility>

#include "framework/desktop_services/global_shortcut_plugin.h"
#include "js_string_literal.h"
#include "navigation_policy.h"
#include "parent_protocol.h"
#include "quick_search/quick_window.h"
#include "quick_search/shortcut.h"
#include "windows.h"

namespace {

struct ControlPath {
    std::string_view path;
    QuickSearchRequest::Kind kind;
};

constexpr std::array<ControlPath, 4> control_paths{{
    {"/__mirel-shell/quick-search/off", QuickSearchRequest::Off},
    {"/__mirel-shell/quick-search/set", QuickSearchRequest::Set},
    {"/__mirel-shell/quick-search/hide", QuickSearchRequest::Hide},
    {"/__mirel-shell/quick-search/state", QuickSearchRequest::State},
}};

constexpr std::string_view main_window_label = "main";

// The path must match in full, so "/__mirel-shell/quick-search/off/" is no control path and goes
// to the navigation policy like any other address.
std::optional<QuickSearchRequest::Kind> control_kind(const std::string& path) {
    for (const ControlPath& entry : control_paths)
        if (path == entry.path) return entry.kind;
    return std::nullopt;
}

// The length in bytes of the first `count` characters of valid UTF-8 `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // A byte whose top two bits are not 10 starts a character, and the loop stops on the lead byte
    // of character number `count`. For "héllo" and count 2: h and é's first byte are characters 0
    // and 1, é's second byte is skipped, and the first l stops it at 3. Fewer characters than
    // `count` give the whole size.
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        const bool lead = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (lead && seen++ == count) break;
    }
    return at;
}

void change_to_off(QuickSearch& quick, framework::GlobalShortcuts& shortcuts) {
    // The save writes "off" with the current keys, so the keys text survives; when it fails, the
    // registration and `on` stay as they were.
    if (save_quick_search_setting(false, quick.keys)) {
        quick.problem = std::string(kSaveFailedMessage);
        return;
    }
    // std::exchange empties `registered` before the service is asked, so the state shows no
    // registration even when the ignored unregister fails.
    if (auto old = std::exchange(quick.registered, std::nullopt)) (void)shortcuts.unregister(*old);
    quick.problem.reset();
    quick.on = false;
}

// A new shortcut goes live before the file is written, and the old one is released only after:
// a successful change never leaves Quick Search without a live shortcut, and a failed one
// leaves the old registration, file and state in place.
void change_to_set(QuickSearch& quick, framework::GlobalShortcuts& shortcuts,
                   const std::string& keys) {
    const ShortcutCheck check = validate_shortcut(keys);
    if (!check.shortcut) {
        quick.problem = std::string(check.problem);
        return;
    }
    const Shortcut& shortcut = *check.shortcut;
    // Parsed shortcuts are compared, so a new text for the already registered shortcut registers
    // and releases nothing; only `keys` takes the new spelling.
    const bool live = quick.registered && *quick.registered == shortcut;
    if (!live) {
        if (auto refusal = shortcuts.register_shortcut(shortcut)) {
            quick.problem = std::string(registration_problem(*refusal));
            return;
        }
    }
    if (save_quick_search_setting(true, keys)) {
        // With Shift+Super+Space registered, setting Control+Alt+KeyK registers the new one first;
        // when the save then fails, the new one is released here and the old one stays.
        if (!live) (void)shortcuts.unregister(shortcut);
        quick.problem = std::string(kSaveFailedMessage);
        return;
    }
    if (quick.registered && !live) (void)shortcuts.unregister(*quick.registered);
    quick.keys = keys;
    quick.problem.reset();
    quick.registered = shortcut;
    quick.on = true;
}

framework::GlobalShortcuts* shortcut_service(const framework::AppHandle& app) {
    auto plugin = app.plugin<framework::GlobalShortcutPlugin>();
    return plugin ? &plugin->service() : nullptr;
}

void report_quick_search_state(const framework::AppHandle& app) {
    auto main = app.get_window(std::string(main_window_label));
    if (!main) return;
    auto state = app.state<QuickSearchState>();
    if (!state) return;
    // A missing window "main", unmanaged state or poisoned lock sends no report, and a failed
    // evaluation is ignored.
    if (auto script = quick_search_state_script(*state)) (void)main->evaluate_script(*script);
}

}  // namespace

std::optional<FormPair> find_keys_query_pair(std::string_view query) {
    for (FormPair& pair : parse_form_urlencoded(query))
        if (pair.name == "keys") return std::move(pair);
    return std::nullopt;
}

std::string take_keys_value(FormPair&& pair) {
    std::string value = std::move(pair.value);
    // The limit counts characters, not bytes: 70 two-byte characters keep 64, which is 128 bytes.
    value.resize(prefix_bytes(value, kMaxRequestKeysLength));
    return value;
}

std::optional<QuickSearchRequest> control_request(const Url& url, std::uint16_t port) {
    const std::optional<QuickSearchRequest::Kind> kind = control_kind(url.path());
    if (!kind) return std::nullopt;
    QuickSearchRequest request{*kind, {}};
    if (*kind == QuickSearchRequest::Set) {
        std::optional<FormPair> pair = find_keys_query_pair(url.query().value_or(""));
        if (!pair) return std::nullopt;
        request.keys = take_keys_value(std::move(*pair));
    }
    // The keys are read before the origin is checked, so a set URL without keys is no request on
    // any origin and reaches the navigation policy.
    if (!is_core_origin(url, port)) return std::nullopt;  // only the core's origin steers
    return request;
}

bool asked_by_core_page(const framework::Navigation& navigation, std::uint16_t port) {
    const std::optional<Url> shown = Url::parse(navigation.shown_url);
    const std::optional<Url> asker = Url::parse(navigation.referrer);
    return shown && is_core_desktop_page(*shown, port) && asker && is_core_origin(*asker, port);
}

bool handle_navigation(const framework::AppHandle& app, const framework::Navigation& navigation) {
    const std::uint16_t port = core_port.load();
    if (const std::optional<Url> url = Url::parse(navigation.url)) {
        // Both branches below return false, so a control URL never loads, whether or not its
        // request runs.
        if (auto request = control_request(*url, port)) {
            // Any other page, a stale one of the core's included, changes nothing.
            if (!asked_by_core_page(navigation, port)) return false;
            // Posting fails only once the event loop has gone; the request goes with it.
            (void)app.run_on_main_thread([app, request = std::move(*request)]() mutable {
                apply_quick_search_request(app, std::move(request));
            });
            return false;
        }
    }
    return shell_navigation_allowed(navigation);
}

void change_quick_search(QuickSearchState& state, framework::GlobalShortcuts& shortcuts,
                         const QuickSearchRequest& request) {
    // Hide and State take no lock; a poisoned lock leaves state, registrations and file unchanged.
    if (request.kind != QuickSearchRequest::Off && request.kind != QuickSearchRequest::Set) return;
    auto quick = state.lock();
    if (quick.poisoned()) return;
    if (request.kind == QuickSearchRequest::Off)
        change_to_off(*quick, shortcuts);
    else
        change_to_set(*quick, shortcuts, request.keys);
}

void apply_quick_search_request(const framework::AppHandle& app, QuickSearchRequest request) {
    if (request.kind == QuickSearchRequest::Hide) {
        hide_quick_window(app);
        return;
    }
    auto state = app.state<QuickSearchState>();
    framework::GlobalShortcuts* shortcuts = shortcut_service(app);
    if (state && shortcuts) change_quick_search(*state, *shortcuts, request);
    // State also ends here, as does a request whose state or shortcut service was missing.
    report_quick_search_state(app);
}

std::string quick_search_state_script(bool registered, std::string_view keys,
                                      const std::optional<std::string>& problem) {
    std::string script = "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: ";
    // `on` reports whether a shortcut is registered: a saved "on" whose registration failed
    // reports false along with its problem.
    script += registered ? "true" : "false";
    script += ", keys: ";
    script += js_string_literal(keys);
    script += ", problem: ";
    script += problem ? js_string_literal(*problem) : "null";
    script += "})";
    return script;
}

std::optional<std::string> quick_search_state_script(QuickSearchState& state) {
    bool registered;
    std::string keys;
    std::optional<std::string> problem;
    {
        // The fields are copied in this block, so the lock is released before the script is built.
        auto quick = state.lock();
        if (quick.poisoned()) return std::nullopt;
        registered = quick->registered.has_value();
        keys = quick->keys;
        problem = quick->problem;
    }
    return quick_search_state_script(registered, keys, problem);
}
