// The control URLs through which the core's page changes Quick Search: a navigation to
// http://127.0.0.1:<core port>/__mirel-shell/quick-search/<verb> is refused and becomes a
// request that runs on the main thread; every request but Hide reports the resulting state to
// the core's page in window "main".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/application/app.h"
#include "framework/desktop_services/global_shortcut.h"
#include "quick_search/settings.h"
#include "url/url.h"
#include "url/url_form.h"

// What a control URL asks of Quick Search.
struct QuickSearchRequest {
    enum Kind {
        Hide,   // hide window "quick"
        State,  // change nothing, report
        Off,    // turn Quick Search off
        Set,    // turn Quick Search on with `keys`
    };
    Kind kind = State;
    std::string keys;  // Set only: at most 64 characters
};

// The longest shortcut text a set request carries, in Unicode scalar values.
inline constexpr std::size_t kMaxRequestKeysLength = 64;

// The request that `url` makes when it is a control URL on the core's origin for the non-zero
// `port`, else nothing (also for a set URL without a "keys" pair in its query).
std::optional<QuickSearchRequest> control_request(const Url& url, std::uint16_t port);

// Whether the core's page on the non-zero `port` asked for `navigation`: the window shows that
// page, and the document that made the navigation, named by the Referer, is on the core's
// origin as well. The web view does not say whether a frame made it; the Referer does, so a
// frame left from another origin in the core's page is no asker, and neither is a page that
// withholds its address.
bool asked_by_core_page(const framework::Navigation& navigation, std::uint16_t port);

// The navigation hook's body for every shell window: a control URL is refused, and its request
// posted to the main thread when the core's page asked; every other address goes to the
// navigation policy.
bool handle_navigation(const framework::AppHandle& app, const framework::Navigation& navigation);

// The first pair of the form-urlencoded `query` whose decoded name is exactly "keys".
std::optional<FormPair> find_keys_query_pair(std::string_view query);
// The first 64 characters of the pair's decoded value.
std::string take_keys_value(FormPair&& pair);

// The main-thread task of a request: hides window "quick", or changes Quick Search and
// reports its state to the page in window "main".
void apply_quick_search_request(const framework::AppHandle& app, QuickSearchRequest request);

// The Off and Set part of a request: the state, the service's registrations and the settings
// file, changed under the state's lock (taken before the service's). Hide and State change
// nothing here.
void change_quick_search(QuickSearchState& state, framework::GlobalShortcuts& shortcuts,
                         const QuickSearchRequest& request);

// The page call that reports Quick Search's state: on is whether a shortcut is registered.
std::string quick_search_state_script(bool registered, std::string_view keys,
                                      const std::optional<std::string>& problem);
// The report for the current state, or nothing when its lock is poisoned.
std::optional<std::string> quick_search_state_script(QuickSearchState& state);
