// The cookie for a connection, chosen from an authority file as X clients choose it.
#include "x_authority.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_variable.h"

namespace {

namespace fs = std::filesystem;

// Family codes as the authority file stores them: here LOCAL entries carry a host name, INTERNET
// and INTERNET6 entries carry raw address bytes, and WILD entries leave the address empty to match
// any host.
const int LOCAL = 256, INTERNET = 0, INTERNET6 = 6, WILD = 65535;

// Fields are written in this order; an empty number matches any display, as the "unix" display 7
// case shows.
struct Entry {
    int family;
    std::string address;
    std::string number;
    std::string name;
    std::string data;
};

std::string this_host() {
    // The buffer starts empty, so a failed gethostname yields an empty name rather than garbage.
    char name[256] = "";
    gethostname(name, sizeof name);
    return name;
}

// Gives the network-order bytes that INTERNET and INTERNET6 entries hold: 4 bytes for AF_INET, 16
// for any other family.
std::string bytes_of(int family, const char* text) {
    unsigned char address[16];
    inet_pton(family, text, address);
    return std::string(reinterpret_cast<char*>(address), family == AF_INET ? 4 : 16);
}

// Writes the entries in the authority file's format: big-endian family and counted fields.
void write_authority(const fs::path& path, const std::vector<Entry>& entries) {
    std::string out;
    // Each field is a two-byte big-endian length followed by its bytes; "display 6" (9 bytes)
    // becomes 0x00 0x09 then the text.
    auto counted = [&out](const std::string& field) {
        out += static_cast<char>(field.size() >> 8);
        out += static_cast<char>(field.size() & 0xff);
        out += field;
    };
    for (const Entry& e : entries) {
        out += static_cast<char>(e.family >> 8);
        out += static_cast<char>(e.family & 0xff);
        counted(e.address);
        counted(e.number);
        counted(e.name);
        counted(e.data);
    }
    // The stream truncates, so each call replaces whatever the file held before.
    std::ofstream(path, std::ios::binary) << out;
}

// A peer address: "unix", or a numeric IPv4 or IPv6 address.
sockaddr_storage peer(const char* text) {
    // Zeroing leaves the port empty, and for "unix" the socket path empty too.
    sockaddr_storage address = {};
    if (std::string(text) == "unix") {
        address.ss_family = AF_UNIX;
    } else if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
        address.ss_family = AF_INET;
    } else {
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
        address.ss_family = AF_INET6;
    }
    return address;
}

std::string cookie_for(const char* at, int number) {
    sockaddr_storage address = peer(at);
    unsigned char cookie[X_COOKIE_MAX];
    // The returned length is 0 when no entry fits, so a miss becomes an empty string.
    size_t length = find_x_cookie(reinterpret_cast<sockaddr*>(&address), number, cookie);
    return std::string(reinterpret_cast<char*>(cookie), length);
}

class XAuthority : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place; XAUTHORITY then names a file each test writes itself.
        char pattern[] = "/tmp/x-authority-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        file = folder / "cookies";
        setenv("XAUTHORITY", file.c_str(), 1);
    }
    void TearDown() override {
        // Unset here so no later test reads a path inside the removed folder.
        unsetenv("XAUTHORITY");
        fs::remove_all(folder);
    }
    fs::path folder;
    fs::path file;
};

TEST_F(XAuthority, TheFirstEntryThatFitsTheConnection) {
    const std::string host = this_host();
    const std::string cookie = X_COOKIE_NAME;
    write_authority(file, {
                              {LOCAL, "other-host", "5", cookie, "other host"},
                              {LOCAL, host, "6", cookie, "display 6"},
                              {LOCAL, host, "5", "XDM-AUTHORIZATION-1", "other scheme"},
                              {LOCAL, host, "5", cookie, "local 5"},
                              {LOCAL, host, "", cookie, "local, any display"},
                              {INTERNET, bytes_of(AF_INET, "10.0.0.5"), "5", cookie, "10.0.0.5"},
                              {INTERNET6, bytes_of(AF_INET6, "fe80::1"), "5", cookie, "fe80::1"},
                              {WILD, "", "9", cookie, "any host, display 9"},
                          });
    struct Case {
        const char* peer;
        int number;
        const char* cookie;
    } cases[] = {
        {"unix", 5, "local 5"},
        {"unix", 6, "display 6"},
        {"unix", 7, "local, any display"},
        {"127.0.0.1", 5, "local 5"},  // the loopback address counts as this host
        {"::1", 6, "display 6"},
        {"10.0.0.5", 5, "10.0.0.5"},
        {"10.0.0.6", 5, ""},
        {"fe80::1", 5, "fe80::1"},
        {"10.0.0.6", 9, "any host, display 9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cookie_for(c.peer, c.number), c.cookie) << c.peer << " display " << c.number;
    }
}

TEST_F(XAuthority, WhereTheFileIs) {
    // With XAUTHORITY cleared, the lookup falls back to .Xauthority in HOME.
    write_authority(folder / ".Xauthority", {{WILD, "", "", X_COOKIE_NAME, "from home"}});
    ScopedVariable home("HOME", folder.c_str());
    ScopedVariable authority("XAUTHORITY", nullptr);
    EXPECT_EQ(cookie_for("unix", 0), "from home") << "~/.Xauthority without XAUTHORITY";
    authority.set((folder / "missing").c_str());
    EXPECT_EQ(cookie_for("unix", 0), "") << "XAUTHORITY wins, even when its file is missing";
    // A FIFO is not opened for reading, which would wait for a writer.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    authority.set(file.c_str());
    EXPECT_EQ(cookie_for("unix", 0), "");
}

TEST_F(XAuthority, TruncatedOrOversizedEntriesGiveNothing) {
    // Data one byte over X_COOKIE_MAX is refused, not cut short; dropping the file's last byte
    // leaves the data field below its stated count, which also yields nothing.
    std::string big(X_COOKIE_MAX + 1, 'x');
    write_authority(file, {{WILD, "", "", X_COOKIE_NAME, big}});
    EXPECT_EQ(cookie_for("unix", 0), "");
    write_authority(file, {{WILD, "", "", X_COOKIE_NAME, "whole"}});
    fs::resize_file(file, fs::file_size(file) - 1);
    EXPECT_EQ(cookie_for("unix", 0), "");
}

}  // namespace
