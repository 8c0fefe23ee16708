/*
 * Tests framework::check_call, which returns no value when a call is allowed and a refusal message
 * otherwise. A grant matches on call origin, window label pattern and the exact, case-sensitive
 * command name. The tests also cover an entry in the denied table, an ACL with no app manifest,
 * and the "*" patterns of label_matches.
 */
#include "framework/application/acl.h"

#include <gtest/gtest.h>

using framework::CallOrigin;

namespace {

// Grants "connect" to local calls from the window labelled exactly "main", and marks the ACL as
// having an app manifest.
framework::Acl one_grant() {
    framework::Acl acl;
    acl.allowed["connect"] = {framework::Grant{CallOrigin::Local, {"main"}, {}}};
    acl.app_manifest = true;
    return acl;
}

}  // namespace

// With a manifest, any call that no grant matches is refused, including a plugin command.
TEST(Acl, ChecksOriginLabelAndCommand) {
    struct Case {
        CallOrigin origin;
        const char* label;
        const char* command;
        bool app_command;
        bool allowed;
    } cases[] = {
        {CallOrigin::Local, "main", "connect", true, true},
        {CallOrigin::Remote, "main", "connect", true, false},
        {CallOrigin::Local, "quick", "connect", true, false},
        {CallOrigin::Local, "main2", "connect", true, false},
        {CallOrigin::Local, "Main", "connect", true, false},
        {CallOrigin::Local, "", "connect", true, false},
        {CallOrigin::Local, "main", "Connect", true, false},
        {CallOrigin::Local, "main", "other", true, false},
        {CallOrigin::Local, "main", "plugin:global-shortcut|register", false, false},
        {CallOrigin::Remote, "quick", "connect", true, false},
    };
    auto acl = one_grant();
    for (const auto& c : cases) {
        auto refusal = framework::check_call(acl, c.command, c.origin, c.label, c.app_command);
        EXPECT_EQ(!refusal, c.allowed) << c.label << " " << c.command;
        if (refusal) {
            // Every refusal has the same text, with the command name in it.
            EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Acl, DeniedEntryWinsAndAppCommandsPassWithoutManifest) {
    auto acl = one_grant();
    acl.denied["connect"] = {framework::Grant{CallOrigin::Local, {"other"}, {}}};
    // Once "connect" has a denied entry, the local call from "main" is refused, even though that
    // entry names only "other".
    EXPECT_TRUE(framework::check_call(acl, "connect", CallOrigin::Local, "main", true));

    framework::Acl unmarked;
    // Without a manifest, an app command passes from any origin and label, while a plugin command
    // is refused.
    EXPECT_FALSE(framework::check_call(unmarked, "anything", CallOrigin::Remote, "x", true));
    EXPECT_TRUE(framework::check_call(unmarked, "plugin:a|b", CallOrigin::Local, "x", false));
}

// In a pattern, "*" matches any run of characters, including none; other characters must match
// exactly. For "*-a*b" against "x-ayyb", the stars cover "x" and "yy".
TEST(Acl, LabelPatterns) {
    EXPECT_TRUE(framework::label_matches("main", "main"));
    EXPECT_FALSE(framework::label_matches("main", "main2"));
    EXPECT_TRUE(framework::label_matches("*", ""));
    EXPECT_TRUE(framework::label_matches("ma*", "main"));
    EXPECT_TRUE(framework::label_matches("*-a*b", "x-ayyb"));
    EXPECT_FALSE(framework::label_matches("*-a*b", "x-ayyc"));
}
