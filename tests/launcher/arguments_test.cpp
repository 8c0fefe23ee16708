// The role word and the child's argument list for every role.
#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the words into a null-terminated argv whose pointers stay valid because `launcher` is
// held by value for the whole call. It picks the role with role_word and find_role, then flattens
// child_args' list with "/rt" as the runtime. A word find_role rejects becomes the single entry
// "no role". Only the outer array is freed here.
std::vector<std::string> args_for(std::vector<std::string> launcher) {
    std::vector<char*> argv;
    for (auto& word : launcher) argv.push_back(word.data());
    // As in a real argv, the array ends in a null pointer that argc does not count.
    argv.push_back(nullptr);
    int argc = static_cast<int>(launcher.size());
    const role_entry* role = find_role(role_word(argc, argv.data()));
    if (!role) return {"no role"};
    char** list = child_args(argc, argv.data(), "/rt", role->script, role);
    std::vector<std::string> out;
    for (char** entry = list; *entry; ++entry) out.push_back(*entry);
    free(list);
    return out;
}

// A lone "-psn_…" word is dropped, also when words follow it, but kept after an explicit role.
// Role words match case-sensitively, and an empty word is no role.
TEST(ChildArgs, EveryRoleAndTheFinderStart) {
    struct Case {
        std::vector<std::string> launcher;
        std::vector<std::string> after_runtime_options;
    } cases[] = {
        {{"Mirel"}, {"cli.py", "open"}},
        {{"Mirel", "-psn_0_1"}, {"cli.py", "open"}},
        {{"Mirel", "-psn_0_1", "a", "b"}, {"cli.py", "open", "a", "b"}},
        {{"Mirel", "open", "-psn_x"}, {"cli.py", "open", "-psn_x"}},
        {{"Mirel", "web"}, {"web.py"}},
        {{"Mirel", "viewer", "p"}, {"scripts/local_viewer.py", "p"}},
        {{"Mirel", "worker", "job"}, {"cli.py", "video", "worker", "job"}},
        {{"Mirel", "cli", "a", "b"}, {"cli.py", "a", "b"}},
        {{"Mirel", "mcp"}, {"cli.py", "mcp"}},
        {{"Mirel", "Open"}, {"no role"}},
        {{"Mirel", ""}, {"no role"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = c.after_runtime_options;
        // Every accepted role starts with the runtime and its three options; "no role" stays
        // alone.
        if (expected[0] != "no role") expected.insert(expected.begin(), {"/rt", "-E", "-s", "-B"});
        EXPECT_EQ(args_for(c.launcher), expected) << c.launcher.size();
    }
}

}  // namespace
