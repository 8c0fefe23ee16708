// The child's environment: fixed entries first, then the whitelist in the launcher's order.
#include "environment.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher_state.h"

namespace {

// Holds the strings by value so the char* array stays valid, passes a null-terminated array to
// clean_env_from, and copies the result back. Only the outer array is freed.
std::vector<std::string> build(std::vector<std::string> source, bool pass_fd) {
    std::vector<char*> pointers;
    for (auto& entry : source) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    char** list = clean_env_from(pointers.data(), pass_fd);
    std::vector<std::string> out;
    for (char** entry = list; *entry; ++entry) out.push_back(*entry);
    // Room for every source entry and every fixed one, and always a terminator.
    EXPECT_EQ(list[out.size()], nullptr);
    free(list);
    return out;
}

// home_entry and status_entry are shared buffers that clean_env_from reads. TearDown empties the
// status entry so it cannot leak into later tests.
class CleanEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        strcpy(home_entry, "HOME=/Users/ana");
        status_entry[0] = '\0';
    }
    void TearDown() override { status_entry[0] = '\0'; }
};

// PATH always has this fixed value and HOME comes from home_entry, so the source's own PATH and
// HOME are replaced rather than passed on.
const char* const kFixed[] = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/Users/ana",
                              "MIREL_CHANNEL=beta"};

// Passed only under an exact name (USER, LOGNAME, TMPDIR, LANG, __CF_USER_TEXT_ENCODING,
// MIREL_HOME) or the LC_ prefix, and duplicates are kept in source order. Dropped: near-miss names
// such as USERS, LANGX, MIREL_HOMES or lc_all, entries without '=', the launcher's own MIREL_
// entries, and loader or Python variables.
TEST_F(CleanEnvTest, KeepsTheWhitelistInOrderAndDropsTheRest) {
    struct Case {
        std::vector<std::string> source;
        std::vector<std::string> passed;
    } cases[] = {
        {{}, {}},
        {{"PATH=/opt/bin", "HOME=/tmp", "LC_ALL=C", "LANGUAGE=fr", "USER=ana", "USERNAME=ana"},
         {"LC_ALL=C", "USER=ana"}},
        {{"USER=b", "LC_CTYPE=x", "USER=a", "LC_=", "LC_ALL=C"},
         {"USER=b", "LC_CTYPE=x", "USER=a", "LC_=", "LC_ALL=C"}},
        {{"LOGNAME=l", "TMPDIR=/t", "LANG=C", "__CF_USER_TEXT_ENCODING=0x0:0:0", "MIREL_HOME="},
         {"LOGNAME=l", "TMPDIR=/t", "LANG=C", "__CF_USER_TEXT_ENCODING=0x0:0:0", "MIREL_HOME="}},
        {{"USER", "USERS=1", "LANGX=1", "lc_all=C", "MIREL_HOMES=x", "MIREL_SECRET_FD=3",
          "MIREL_CHANNEL=stable", "MIREL_KEYCHAIN_STATUS=ok", "PYTHONPATH=/x", "TMPDIR"},
         {}},
        {{"LD_PRELOAD=/x.so", "LD_LIBRARY_PATH=/x", "LD_AUDIT=/x.so", "DYLD_INSERT_LIBRARIES=/x",
          "DYLD_LIBRARY_PATH=/x", "PYTHONHOME=/x", "PYTHONSTARTUP=/x.py", "PYTHONINSPECT=1"},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected(std::begin(kFixed), std::end(kFixed));
        expected.insert(expected.end(), c.passed.begin(), c.passed.end());
        EXPECT_EQ(build(c.source, false), expected);
    }
}

TEST_F(CleanEnvTest, SecretDescriptorAndKeychainStatusFollowTheChannel) {
    // A non-empty status entry goes straight after the fixed three and before anything passed from
    // the source.
    strcpy(status_entry, "MIREL_KEYCHAIN_STATUS=denied");
    EXPECT_EQ(build({"LANG=C"}, false),
              (std::vector<std::string>{kFixed[0], kFixed[1], kFixed[2],
                                        "MIREL_KEYCHAIN_STATUS=denied", "LANG=C"}));
    // Cleared first, so the second build shows the descriptor entry alone; pass_fd adds
    // MIREL_SECRET_FD=3 in the same place.
    status_entry[0] = '\0';
    EXPECT_EQ(build({"LANG=C"}, true), (std::vector<std::string>{kFixed[0], kFixed[1], kFixed[2],
                                                                 "MIREL_SECRET_FD=3", "LANG=C"}));
}

}  // namespace
