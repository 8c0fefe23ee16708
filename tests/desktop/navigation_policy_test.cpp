// The navigation policy and the address of the core's page, on parsed URLs.
#include "navigation_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

Url parsed(const char* text) {
    std::optional<Url> url = Url::parse(text);
    if (!url) throw std::runtime_error(std::string("unparsable test URL ") + text);
    return *url;
}

TEST(NavigationPolicyTest, BuildsTheCoreDesktopUrlFromThePort) {
    EXPECT_EQ(core_desktop_url(5123).href(), "http://127.0.0.1:5123/desktop");
    EXPECT_EQ(core_desktop_url(1).href(), "http://127.0.0.1:1/desktop");
    EXPECT_EQ(core_desktop_url(65535).href(), "http://127.0.0.1:65535/desktop");
    // 80 is http's default port: the URL carries none, so it is never the core's page.
    Url on_80 = core_desktop_url(80);
    EXPECT_EQ(on_80.href(), "http://127.0.0.1/desktop");
    EXPECT_EQ(on_80.port(), std::nullopt);
    EXPECT_FALSE(is_core_desktop_page(on_80, 80));
    EXPECT_TRUE(is_core_desktop_page(core_desktop_url(5123), 5123));
}

struct PolicyCase {
    const char* url;
    std::uint16_t port;
    bool core_page;
    bool shell_url;
};

TEST(NavigationPolicyTest, AcceptsOnlyTheBuiltInPagesAndTheCorePage) {
    const PolicyCase cases[] = {
        // The core's page, as the parser normalises it.
        {"http://127.0.0.1:5123/desktop", 5123, true, true},
        {"http://127.0.0.1:5123/desktop?x=1#top", 5123, true, true},
        {"http://127.1:5123/desktop", 5123, true, true},
        {"http://0x7f.0.0.1:5123/desktop", 5123, true, true},
        {"HTTP://127.0.0.1:05123/desktop", 5123, true, true},
        // Near misses on the core's origin and beside it.
        {"http://127.0.0.1:5124/desktop", 5123, false, false},
        {"http://127.0.0.1/desktop", 5123, false, false},
        {"http://127.0.0.1/desktop", 80, false, false},
        {"http://localhost:5123/desktop", 5123, false, false},
        {"http://[::1]:5123/desktop", 5123, false, false},
        {"https://127.0.0.1:5123/desktop", 5123, false, false},
        {"http://127.0.0.1:5123/desktop/", 5123, false, false},
        {"http://127.0.0.1:5123/Desktop", 5123, false, false},
        {"http://127.0.0.1:5123/desktop%2F", 5123, false, false},
        {"http://127.0.0.1:5123/", 5123, false, false},
        {"http://127.0.0.1:5123/__mirel-shell/quick-search/state", 5123, false, false},
        // No core port: no core page, not even on port 0.
        {"http://127.0.0.1:5123/desktop", 0, false, false},
        {"http://127.0.0.1:0/desktop", 0, false, false},
        // The built-in pages: any path on their one origin, and nothing of any other origin.
        {"app://localhost/index.html", 0, false, true},
        {"app://localhost", 0, false, true},
        {"app://localhost/any/path?q=1#f", 5123, false, true},
        {"app://localhost:/index.html", 0, false, true},
        {"app://@localhost/index.html", 0, false, true},
        {"app://localhost:9/any/path?q=1#f", 5123, false, false},
        {"app://localhost:0/", 0, false, false},
        {"app://user@localhost/index.html", 0, false, false},
        {"app://:secret@localhost/index.html", 0, false, false},
        {"app://user:secret@localhost/", 0, false, false},
        {"app://LOCALHOST/index.html", 0, false, false},
        {"app://local%68ost/index.html", 0, false, false},
        {"app://localhost./index.html", 0, false, false},
        {"app://other/index.html", 0, false, false},
        {"app:index.html", 0, false, false},
        {"app:///index.html", 0, false, false},
        // No http fallback origin: such a host would be looked up on the network.
        {"http://app.localhost/index.html", 0, false, false},
        {"http://APP.localhost:80/index.html", 5123, false, false},
        {"http://app.localhost:8080/index.html", 0, false, false},
        {"https://app.localhost/index.html", 0, false, false},
        // Everything else.
        {"about:blank", 5123, false, false},
        {"data:text/html,hi", 5123, false, false},
        {"blob:http://127.0.0.1:5123/desktop", 5123, false, false},
        {"file:///etc/passwd", 5123, false, false},
        {"ipc://localhost/connect", 5123, false, false},
        {"http://example.com/", 5123, false, false},
    };
    for (const PolicyCase& test : cases) {
        Url url = parsed(test.url);
        EXPECT_EQ(is_core_desktop_page(url, test.port), test.core_page)
            << test.url << " with port " << test.port;
        EXPECT_EQ(is_shell_url(url, test.port), test.shell_url)
            << test.url << " with port " << test.port;
    }
}

// Every built-in page address the policy accepts is one the framework serves, and the other
// way round, on the address as the engine hands it over (its own serialisation).
TEST(NavigationPolicyTest, AcceptsExactlyTheAddressesTheFrameworkServes) {
    const char* const addresses[] = {
        "app://localhost/",
        "app://localhost/index.html?x=1#y",
        "app://localhost/no/such/asset",
        "app://localhost/%2E%2E/index.html",
        "app://localhost:/index.html",
        "app://@localhost/",
        "app://localhost:8080/",
        "app://localhost:0/",
        "app://user@localhost/",
        "app://user:secret@localhost/index.html",
        "app://LOCALHOST/",
        "app://localhost./",
        "app://local%68ost/",
        "app:///index.html",
        "http://app.localhost/",
        "http://localhost/index.html",
        "ipc://localhost/connect",
    };
    for (const char* text : addresses) {
        Url url = parsed(text);
        EXPECT_EQ(is_shell_url(url, 0), framework::is_builtin_page_address(url.href()))
            << text << " handed over as " << url.href();
    }
}

TEST(NavigationPolicyTest, DevelopmentFlagIsExactlyOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},    {"1 ", false}, {"01", false},   {"0", false},     {"true", false},
        {"yes", false}, {"", false},   {"\xff", false}, {nullptr, false}, {"1", true},
    };
    for (const auto& [value, expected] : cases) {
        if (value) {
            ASSERT_EQ(setenv("MIREL_DEV_BUILD", value, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("MIREL_DEV_BUILD"), 0);
        }
        EXPECT_EQ(development_build(), expected) << (value ? value : "(unset)");
    }
    unsetenv("MIREL_DEV_BUILD");
}

}  // namespace
