// Display names as X clients read them: where the server listens and which display it is.
#include "x_display.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

namespace {

// What a name comes to, written as "unix <path>", "tcp <address> <port>" or "refused".
std::string where(const char* name) {
    x_display display;
    if (parse_x_display(name, &display) != 0) return "refused";
    const sockaddr_storage& address = display.address;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_UNIX) {
        return std::string("unix ") + reinterpret_cast<const sockaddr_un&>(address).sun_path;
    }
    if (address.ss_family == AF_INET) {
        const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return "tcp " + std::string(text) + " " + std::to_string(ntohs(v4.sin_port));
    }
    const sockaddr_in6& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "tcp " + std::string(text) + " " + std::to_string(ntohs(v6.sin6_port));
}

TEST(XDisplay, WhereEachNameListens) {
    struct Case {
        const char* name;
        const char* where;
    } cases[] = {
        {":0", "unix /tmp/.X11-unix/X0"},
        {":12.1", "unix /tmp/.X11-unix/X12"},
        {"unix:3", "unix /tmp/.X11-unix/X3"},
        {"unix/:3", "unix /tmp/.X11-unix/X3"},
        {"localhost:10.0", "tcp 127.0.0.1 6010"},
        {"tcp/localhost:10", "tcp 127.0.0.1 6010"},
        {"tcp/:2", "tcp 127.0.0.1 6002"},
        {"192.168.1.20:1", "tcp 192.168.1.20 6001"},
        {"[::1]:4", "tcp ::1 6004"},
        {"inet6/[fe80::1]:0", "tcp fe80::1 6000"},
        // Host names are not looked up: a resolver could keep the caller waiting.
        {"example.org:0", "refused"},
        {"", "refused"},
        {"0", "refused"},
        {":", "refused"},
        {":x", "refused"},
        {":0.", "refused"},
        {":0.1.2", "refused"},
        {":0 ", "refused"},
        {":99999", "refused"},
        {"unix/remote:0", "refused"},
        {"decnet/host:0", "refused"},
        {"[::1:0", "refused"},
    };
    for (const Case& c : cases) EXPECT_EQ(where(c.name), c.where) << "DISPLAY=" << c.name;
    x_display display;
    EXPECT_EQ(parse_x_display(":7.2", &display), 0);
    EXPECT_EQ(display.number, 7);
}

}  // namespace
