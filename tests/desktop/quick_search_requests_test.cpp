/*
 * Tests the quick search request rules: reading the keys pair from a URL query, recognising
 * control URLs on the core's loopback origin and current port, deciding whether a navigation came
 * from the core page, and building the page script that reports the state. The helpers keys_of and
 * request_for chain the same steps the code under test needs, pair lookup before value decoding
 * and URL parsing before classification, so each table row checks the whole path from raw text to
 * result. The state tests also go through QuickSearchState's lock, including one left unusable by
 * a throw.
 */
#include <gtest/gtest.h>

#include <string>

#include "quick_search/requests.h"

namespace {

// The current core port for most rows; rows that pass another port show that only an exact match
// counts, and that 0 never matches.
constexpr std::uint16_t kPort = 5123;

// Yields nullopt only when no pair named keys exists; a found pair is moved into take_keys_value,
// which decodes and cuts its value.
std::optional<std::string> keys_of(std::string_view query) {
    std::optional<FormPair> pair = find_keys_query_pair(query);
    if (!pair) return std::nullopt;
    return take_keys_value(std::move(*pair));
}

// A count of zero or less gives an empty string.
std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(KeysQueryPair, DecodesTheFirstKeysPairAndKeepsAtMost64Characters) {
    struct Case {
        std::string query;
        std::optional<std::string> keys;
    };
    // The rows fix the rules: the name is compared after decoding and case-sensitively; the first
    // keys pair wins; empty pieces between ampersands are skipped; a pair without '=' has an empty
    // value; the cap of 64 counts characters, not bytes, so 65 two-byte characters keep 64 (128
    // bytes) and 66 four-byte ones keep 64 (256 bytes).
    const Case cases[] = {
        {"keys=Shift%2BSuper%2BSpace", "Shift+Super+Space"},
        {"keys=Shift+Super+Space", "Shift Super Space"},  // a raw plus is a blank
        {"keys=", ""},
        {"keys", ""},
        {"a=1&keys=Alt%2BF5&keys=Control%2BF6", "Alt+F5"},
        {"&&keys=F6&", "F6"},
        {"k%65ys=F7", "F7"},  // the name is decoded before it is compared
        {"Keys=F5", std::nullopt},
        {"KEYS=F5&key=F6&keys2=F7", std::nullopt},
        {"", std::nullopt},
        {"keys=%FF", "\xEF\xBF\xBD"},  // invalid UTF-8 reads as U+FFFD
        {"keys=" + repeated("a", 70), repeated("a", 64)},
        {"keys=" + repeated("%C3%A9", 64), repeated("é", 64)},
        {"keys=" + repeated("%C3%A9", 65), repeated("é", 64)},
        {"keys=" + repeated("%F0%9F%98%80", 66), repeated("😀", 64)},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.query), c.keys) << c.query;
}

// An address that Url::parse rejects counts as no control request, like one that parses but does
// not match.
std::optional<QuickSearchRequest> request_for(std::string_view address,
                                              std::uint16_t port = kPort) {
    std::optional<Url> url = Url::parse(address);
    if (!url) return std::nullopt;
    return control_request(*url, port);
}

TEST(ControlUrl, RecognisesTheFourVerbsOnTheCoresOriginOnly) {
    struct Case {
        std::string address;
        std::optional<QuickSearchRequest::Kind> kind;
        std::uint16_t port = kPort;
    };
    const std::string core = "http://127.0.0.1:5123";
    const Case cases[] = {
        {core + "/__mirel-shell/quick-search/off", QuickSearchRequest::Off},
        {core + "/__mirel-shell/quick-search/set?keys=F5", QuickSearchRequest::Set},
        {core + "/__mirel-shell/quick-search/hide", QuickSearchRequest::Hide},
        {core + "/__mirel-shell/quick-search/state", QuickSearchRequest::State},
        {core + "/__mirel-shell/quick-search/hide?x=1#frag", QuickSearchRequest::Hide},
        {core + "/__mirel-shell/quick-search/off?keys=F5", QuickSearchRequest::Off},
        {"http://127.1:5123/__mirel-shell/quick-search/state", QuickSearchRequest::State},
        {core + "/__mirel-shell/x/../quick-search/state", QuickSearchRequest::State},
        {core + "/__mirel-shell/quick-search/HIDE", std::nullopt},
        {core + "/__mirel-shell/quick-search/hide/", std::nullopt},
        {core + "/__mirel-shell/quick-search/", std::nullopt},
        {core + "/__mirel-shell/quick-search/set", std::nullopt},
        {core + "/__mirel-shell/quick-search/set?Keys=F5", std::nullopt},
        {core + "/__mirel-shell/quick-search/set#keys=F5", std::nullopt},
        {core + "/desktop", std::nullopt},
        {core + "/__mirel-shell/quick-search/state", std::nullopt, 0},
        {"http://localhost:5123/__mirel-shell/quick-search/state", std::nullopt},
        {"http://127.0.0.1:5124/__mirel-shell/quick-search/state", std::nullopt},
        {"http://127.0.0.1/__mirel-shell/quick-search/state", std::nullopt},
        {"http://127.0.0.1:80/__mirel-shell/quick-search/state", std::nullopt, 80},
        {"https://127.0.0.1:5123/__mirel-shell/quick-search/state", std::nullopt},
        {"app://localhost/__mirel-shell/quick-search/state", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<QuickSearchRequest> request = request_for(c.address, c.port);
        // ASSERT stops the loop at the first mismatch, so *c.kind is read only when both sides
        // hold a value.
        ASSERT_EQ(request.has_value(), c.kind.has_value()) << c.address;
        if (request) {
            EXPECT_EQ(request->kind, *c.kind) << c.address;
        }
    }
}

TEST(ControlUrl, SetCarriesTheFirstKeysValueCutTo64Characters) {
    // Same first-pair and 64-character rules as the keys_of table, but checked through the whole
    // control URL path into request->keys.
    auto request = request_for(
        "http://127.0.0.1:5123/__mirel-shell/quick-search/set?a=1&keys=Alt%2BF5&keys=Control%2BF6");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->keys, "Alt+F5");
    request = request_for("http://127.0.0.1:5123/__mirel-shell/quick-search/set?keys=" +
                          repeated("b", 70));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->keys, repeated("b", 64));
}

TEST(ControlUrlAsker, IsTheCorePageOnTheCurrentPortAndADocumentOfItsOrigin) {
    struct Case {
        std::string shown;
        std::string referrer;
        bool asked;
        std::uint16_t port = kPort;
    };
    const std::string page = "http://127.0.0.1:5123/desktop";
    // Asked only when the shown page is the core's /desktop on the current port, query and
    // fragment aside, and the referrer has the same origin with any path; an empty referrer,
    // another port or host, an unparsable referrer, an empty shown page or port 0 all refuse.
    const Case cases[] = {
        {page, page, true},
        {page, "http://127.0.0.1:5123/", true},                  // the origin alone, across origins
        {page, "http://127.0.0.1:5123/desktop/settings", true},  // after history.pushState
        {page + "?view=2#top", page, true},
        {page, "", false},                               // the asker withholds its address
        {page, "http://127.0.0.1:5124/desktop", false},  // a frame left on another port
        {page, "http://127.0.0.1:5124/", false},
        {page, "http://localhost:5123/desktop", false},
        {page, "app://localhost/index.html", false},
        {page, "not a url", false},
        {"http://127.0.0.1:5124/desktop", "http://127.0.0.1:5124/desktop", false},  // stale
        {"http://127.0.0.1:5124/desktop", page, false},  // the current page in a stale one
        {"http://127.0.0.1:5123/other", page, false},
        {"app://localhost/index.html", page, false},
        {"", page, false},  // nothing committed yet
        {page, page, false, 0},
    };
    for (const Case& c : cases) {
        // The target is the same off URL in every row, so only the referrer and shown page decide
        // the outcome.
        framework::Navigation navigation{"http://127.0.0.1:5123/__mirel-shell/quick-search/off",
                                         c.referrer, c.shown};
        EXPECT_EQ(asked_by_core_page(navigation, c.port), c.asked)
            << "shown " << c.shown << ", asked by " << c.referrer << ", port " << c.port;
    }
}

TEST(StateReport, IsOneGuardedPageCallWithQuotedTexts) {
    EXPECT_EQ(quick_search_state_script(true, "Shift+Super+Space", std::nullopt),
              "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: true, "
              "keys: \"Shift+Super+Space\", problem: null})");
    EXPECT_EQ(quick_search_state_script(false, "Shift+Super+Space",
                                        "Another app or your system already uses this shortcut. "
                                        "Choose another one."),
              "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: false, "
              "keys: \"Shift+Super+Space\", problem: \"Another app or your system already uses "
              "this shortcut. Choose another one.\"})");
    EXPECT_EQ(quick_search_state_script(false, "a\"b\\</script>\n", "x"),
              "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: false, "
              "keys: \"a\\\"b\\\\\\u003c/script>\\u000a\", problem: \"x\"})");
}

// The report's on field follows registered, not the stored choice: on set true with nothing
// registered still reports false. The inner block drops the guard before quick_search_state_script
// takes the lock again.
TEST(StateReport, SaysOnOnlyWhenAShortcutIsRegistered) {
    QuickSearchState state;
    {
        auto quick = state.lock();
        quick->on = true;  // the user's choice, but nothing registered
        quick->keys = "F5";
    }
    EXPECT_EQ(quick_search_state_script(state),
              "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: false, "
              "keys: \"F5\", problem: null})");
    state.lock()->registered = parse_shortcut("F5");
    EXPECT_EQ(quick_search_state_script(state),
              "window.__mirelQuickSearchState && window.__mirelQuickSearchState({on: true, "
              "keys: \"F5\", problem: null})");
}

// The guard is released while a throw unwinds; after that the script builder gives nullopt instead
// of a report.
TEST(StateReport, NoneFromAPoisonedLock) {
    QuickSearchState state;
    try {
        auto quick = state.lock();
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(quick_search_state_script(state), std::nullopt);
}

}  // namespace
