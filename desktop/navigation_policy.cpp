#include "navigation_policy.h"

#include <cstdio>
#include <cstdlib>
#include <string>

Url core_desktop_url(std::uint16_t port) {
    std::string text = "http://" + std::string(core_page_host) + ":" + std::to_string(port) +
                       std::string(core_page_path);
    std::optional<Url> url = Url::parse(text);
    if (!url) {
        std::fputs("a loopback URL\n", stderr);
        std::abort();
    }
    return *std::move(url);
}

bool is_core_origin(const Url& url, std::uint16_t port) {
    return port != 0 && url.scheme() == "http" && url.host() == core_page_host &&
           url.port() == port;
}

bool is_core_desktop_page(const Url& url, std::uint16_t port) {
    return is_core_origin(url, port) && url.path() == core_page_path;
}

bool is_shell_url(const Url& url, std::uint16_t port) {
    if (!url.host()) return false;
    if (url.scheme() == builtin_pages_scheme) {
        // Another port or a user makes another origin, which the framework does not serve.
        return *url.host() == builtin_pages_host && !url.port() && url.username().empty() &&
               url.password().empty();
    }
    return is_core_desktop_page(url, port);
}

bool development_build() {
    // Any other value, text that is not valid UTF-8 included, means a release window.
    const char* value = std::getenv("MIREL_DEV_BUILD");
    return value != nullptr && std::string_view(value) == "1";
}
