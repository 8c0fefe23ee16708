// The bundle seal: what verifies and the reason given for each kind of damage.
#include "code_seal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// sha256("hello\n") and sha256("") in lowercase hex.
const std::string kHello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Builds a fresh contents directory per test, with MacOS/app holding "hello\n" and an empty file
// named "empty", so kHello and kEmpty are the digests of those two files.
class CodeSealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the Xs in place, so the pattern must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/code-seal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        contents = pattern;
        fs::create_directories(contents + "/MacOS");
        fs::create_directories(contents + "/_CodeSignature");
        write("MacOS/app", "hello\n");
        write("empty", "");
    }
    // Removes the whole tree. OnlyRegularFilesAreRead also calls it by hand between cases.
    void TearDown() override { fs::remove_all(contents); }

    void write(const std::string& path, const std::string& text) {
        std::ofstream(contents + "/" + path, std::ios::binary) << text;
    }

    // Replaces the seal file with `seal`, then verifies with one required path.
    std::string verify(const std::string& seal, const char* required = "MacOS/app") {
        write("_CodeSignature/CodeResources", seal);
        return check(required);
    }

    // Verifies the seal as it stands: "ok" or the reason.
    std::string check(const char* required = "MacOS/app", const char* records = nullptr) {
        // The reason starts empty, so the check below can demand that success leaves it empty and
        // failure fills it.
        char reason[256] = "";
        // Passes the single required path as an array of length one.
        int result =
            code_seal_verify(contents.c_str(), &required, 1, records, reason, sizeof reason);
        EXPECT_EQ(result == 0, reason[0] == '\0') << reason;
        return result == 0 ? "ok" : reason;
    }

    // Seals `path` with its present bytes, then puts what `replace` makes in its place.
    void sealed_in_place_of(const std::string& path,
                            const std::function<void(const std::string&)>& replace) {
        // Seals `path` with kHello, the digest of "hello\n", so only a file with MacOS/app's bytes
        // would match. The file is then removed so that `replace` can put something else under the
        // same name.
        write("_CodeSignature/CodeResources", kHello + "  " + path + "\n");
        fs::remove(contents + "/" + path);
        replace(contents + "/" + path);
    }

    std::string contents;
};

// A good seal line is 64 lowercase hex digits, two spaces, a relative path and a newline. A
// missing newline, " *", a blank line, uppercase or short digests, "..", absolute paths, "./" or
// "//" segments, over-long lines, 1024-character paths or an embedded NUL are malformed, and lines
// count from 1. A required path absent from the seal is "not sealed", while a listed file absent
// from disk is "missing". A 1023-character path passes, and its reason is cut to 255 characters
// plus the terminator of the 256-byte buffer.
TEST_F(CodeSealTest, VerifiesOnlyWhatMatchesAndListsTheRequiredPaths) {
    struct Case {
        std::string seal, expected;
    } cases[] = {
        {kHello + "  MacOS/app\n", "ok"},
        {kHello + "  MacOS/app\n" + kEmpty + "  empty\n", "ok"},
        {kEmpty + "  empty\n", "MacOS/app is not sealed"},
        {"", "MacOS/app is not sealed"},
        {kEmpty + "  MacOS/app\n", "MacOS/app does not match the seal"},
        {kHello + "  MacOS/app\n" + kEmpty + "  gone\n", "gone is missing"},
        {kHello + "  MacOS/app", "malformed seal line 1"},
        {kHello + " *MacOS/app\n", "malformed seal line 1"},
        {kHello + "  MacOS/app\n\n", "malformed seal line 2"},
        {"5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03  MacOS/app\n",
         "malformed seal line 1"},
        {kHello.substr(1) + "  MacOS/app\n", "malformed seal line 1"},
        {kHello + "  MacOS/app\n" + kEmpty + "  ../empty\n", "malformed seal line 2"},
        {kHello + "  MacOS/app\n" + kEmpty + "  /etc/hostname\n", "malformed seal line 2"},
        {kHello + "  MacOS/./app\n", "malformed seal line 1"},
        {kHello + "  MacOS//app\n", "malformed seal line 1"},
        {kHello + "  MacOS/app\n" + std::string(3000, 'a') + "\n", "malformed seal line 2"},
        {kHello + "  MacOS/app\n" + kEmpty + "  " + std::string(1023, 'p') + "\n",
         (std::string(1023, 'p') + " is missing").substr(0, 255)},
        {kHello + "  MacOS/app\n" + kEmpty + "  " + std::string(1024, 'p') + "\n",
         "malformed seal line 2"},
        {kHello + "  MacOS/app" + std::string(1, '\0') + "x\n", "malformed seal line 1"},
    };
    // Each case rewrites only the seal; the sealed files stay as SetUp made them.
    for (const Case& c : cases) EXPECT_EQ(verify(c.seal), c.expected) << c.seal;
}

// The link's digest is checked against the bytes of its target, MacOS/app.
TEST_F(CodeSealTest, FollowsASealedSymbolicLinkToItsTarget) {
    fs::create_symlink(contents + "/MacOS/app", contents + "/link");
    EXPECT_EQ(verify(kHello + "  link\n", "link"), "ok");
}

// The seal and every sealed file must be regular files: a FIFO without a writer, or a link to
// an endless device, must be refused at once rather than waited on or read forever.
TEST_F(CodeSealTest, OnlyRegularFilesAreRead) {
    // SIGALRM's default action ends the process; alarm(0) at the end cancels it.
    alarm(60);  // a hang fails the test instead of stalling the run
    // A lambda, because SetUp makes a new directory for each case and `contents` changes.
    auto seal = [&] { return contents + "/_CodeSignature/CodeResources"; };
    struct Case {
        std::string what;
        std::function<void()> make;
        std::string expected;
    } cases[] = {
        {"no seal", [] {}, "no seal"},
        {"seal folder", [&] { fs::create_directory(seal()); }, "seal is not a regular file"},
        {"seal FIFO", [&] { mkfifo(seal().c_str(), 0600); }, "seal is not a regular file"},
        {"seal link to /dev/zero", [&] { fs::create_symlink("/dev/zero", seal()); },
         "seal is not a regular file"},
        {"seal under a file",
         [&] {
             // With _CodeSignature turned into a plain file, the seal's path cannot be looked up
             // at all, which gives a reason distinct from "no seal".
             fs::remove(contents + "/_CodeSignature");
             write("_CodeSignature", "");
         },
         "unreadable seal"},
        {"sealed FIFO",
         [&] {
             // Opening a FIFO with no writer for reading would block, so it must be refused before
             // any open.
             sealed_in_place_of("MacOS/app",
                                [&](const std::string& path) { mkfifo(path.c_str(), 0600); });
         },
         "MacOS/app is not a regular file"},
        {"sealed link to /dev/zero",
         [&] {
             sealed_in_place_of("MacOS/app", [](const std::string& path) {
                 fs::create_symlink("/dev/zero", path);
             });
         },
         "MacOS/app is not a regular file"},
        {"sealed folder",
         [&] {
             sealed_in_place_of("MacOS/app",
                                [](const std::string& path) { fs::create_directory(path); });
         },
         "MacOS/app is not a regular file"},
    };
    // TearDown followed by SetUp gives every case a new directory; the first pass also discards
    // the one the framework set up.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        c.make();
        // Uses the default required path MacOS/app and no records argument.
        EXPECT_EQ(check(), c.expected) << c.what;
    }
    alarm(0);
}

}  // namespace
