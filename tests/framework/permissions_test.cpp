/*
 * Tests the permission manifests that ship with the framework, and how resolve_acl expands
 * capabilities into allowed and denied command grants per window. The first manifest, core, has
 * nine default sets; the last, global-shortcut, has ten permissions and no defaults.
 */
#include "framework/application/permissions.h"

#include <gtest/gtest.h>

TEST(Permissions, CoreDefaultSetNamesTheNineAreasInOrder) {
    auto manifests = framework::framework_manifests();
    ASSERT_FALSE(manifests.empty());
    EXPECT_EQ(manifests.front().name, "core");
    std::vector<std::string> expected;
    for (const char* area :
         {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
        expected.push_back(std::string("core:") + area + ":default");
    EXPECT_EQ(manifests.front().default_permissions, expected);
    EXPECT_EQ(manifests.back().name, "global-shortcut");
    EXPECT_TRUE(manifests.back().default_permissions.empty());
    EXPECT_EQ(manifests.back().permissions.size(), 10u);
}

TEST(Permissions, ResolvesCapabilitiesIntoGrants) {
    auto manifests = framework::framework_manifests();
    // This adds a manifest named demo with allow-run granting the command run and deny-run denying
    // it, so the capability's plain names can refer to it.
    manifests.push_back({"demo", {{"allow-run", {"run"}, {}}, {"deny-run", {}, {"run"}}}, {}, {}});
    framework::Capability capability{"c", {"main"}, {}, {"allow-run", "core:window:default"}, true};
    auto acl = framework::resolve_acl(manifests, {capability}, "demo");
    ASSERT_TRUE(acl);
    EXPECT_TRUE(acl->app_manifest);
    ASSERT_EQ(acl->allowed.count("run"), 1u);
    // Each grant records the windows the capability named, here only main.
    EXPECT_EQ(acl->allowed["run"].front().windows, std::vector<std::string>{"main"});
    // core:window:default expands into plugin-prefixed commands such as plugin:window|show.
    EXPECT_EQ(acl->allowed.count("plugin:window|show"), 1u);
    // deny-run exists but no capability names it, so nothing is denied.
    EXPECT_TRUE(acl->denied.empty());

    framework::Capability unknown{"u", {"main"}, {}, {"allow-fly"}, true};
    // A single unknown permission makes the whole resolution fail instead of being skipped.
    EXPECT_FALSE(framework::resolve_acl(manifests, {unknown}, "demo"));
    // The same capability no longer resolves when the third argument is empty.
    EXPECT_FALSE(framework::resolve_acl(manifests, {capability}, ""));
}
